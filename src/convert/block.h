// The block buffers shared by the message cycle, the conversion and the
// unpack pass: one input block of the message file and the converted output
// of that block.
//
// Rules every reader of in_buf keeps:
//  - only positions below in_count hold data; nothing at or beyond it is
//    matched or output, and nothing outside in_buf is ever read;
//  - a look back before position 0 finds the value 0 (the previous block is
//    not kept).
#ifndef KESTRUNE_CONVERT_BLOCK_H_
#define KESTRUNE_CONVERT_BLOCK_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrune {

// Size of in_buf and of every read request.
inline constexpr std::size_t IN_BUF_SIZE = 10000;
// Where the scan of a full block stops: the rest is carried into the next
// block, so every position scanned in a full block has at least 500 loaded
// bytes after it for the handlers' look-ahead.
inline constexpr std::size_t SCAN_LIMIT = 9500;

// Room for the converted output of one block. A kept scan step outputs at
// most two bytes (LF as CR LF) and each wrapped line adds CR LF once for at
// least one kept step, so a block's text needs at most 4 * IN_BUF_SIZE bytes;
// the steps of the current line that a wrap takes back add at most 2 * 80;
// the decode notice adds its copied line (at most IN_BUF_SIZE) and at most
// 400 bytes of text plus the attachment name and the download folder, which
// the notice writer bounds itself. The buffer is never written past its end.
inline constexpr std::size_t OUT_BUF_SIZE = 5 * IN_BUF_SIZE + 2048;

struct Block {
  std::array<std::uint8_t, IN_BUF_SIZE> in_buf{};
  std::size_t in_count = 0;  // valid bytes in in_buf
  std::size_t in_pos = 0;    // position being dealt with; may pass in_count
  std::array<std::uint8_t, OUT_BUF_SIZE> out_buf{};
  std::size_t out_pos = 0;   // bytes in out_buf

  bool full() const { return in_count == IN_BUF_SIZE; }
  // The byte at pos, or 0 when pos lies at or beyond in_count.
  std::uint8_t at(std::size_t pos) const { return pos < in_count ? in_buf[pos] : 0; }
  // The byte k positions before in_pos; 0 before the start of the block.
  std::uint8_t before(std::size_t k) const { return in_pos >= k ? in_buf[in_pos - k] : 0; }
  // Whether the bytes from pos on begin with word, compared byte for byte,
  // every compared byte lying below in_count.
  bool starts_with(std::size_t pos, std::string_view word) const;
};

inline bool Block::starts_with(std::size_t pos, std::string_view word) const {
  if (pos > in_count || word.size() > in_count - pos) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (in_buf[pos + k] != static_cast<std::uint8_t>(word[k])) return false;
  return true;
}

}  // namespace kestrune

#endif  // KESTRUNE_CONVERT_BLOCK_H_
