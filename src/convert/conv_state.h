// The per-message conversion record. The message cycle resets it at the
// start of every message; the scanner and its handlers keep it from block to
// block; the cycle and the unpack pass read it after the last block.
#ifndef KESTRUNE_CONVERT_CONV_STATE_H_
#define KESTRUNE_CONVERT_CONV_STATE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrune {

// Where the message stands with respect to its Internet header. The values
// are ordered: from HS_BODY_LF on the scanner is in the body.
enum HeaderState : std::int8_t {
  HS_NONE = 0,       // not Internet mail: text passes unchanged
  HS_INTERNET = 1,   // Internet message, header not yet being dropped
  HS_SKIPPING = 2,   // header lines are being dropped
  HS_BODY_LF = 3,    // header ended with LF LF: body LF becomes CR LF
  HS_BODY_CRLF = 4,  // header ended with CR LF CR LF: line ends unchanged
  HS_ESCAPED = 5,    // carriage returns are written as the escape "@b"
};

// How the body is encoded, as far as known. Ordered: from BC_BASE64 on an
// attachment has been found and the scan of the message has ended.
enum BodyCoding : std::int8_t {
  BC_PLAIN = 0,
  BC_QUOTED = 1,
  BC_BASE64 = 2,
  BC_UUENCODE = 3,
};

// What the current line has shown of a Content-Type field.
enum ContentState : std::int8_t {
  CT_NONE = 0,
  CT_HEADER = 1,    // the line began with "Content-Type"
  CT_TEXT = 2,      // ... and names a text type: charsets are recognised
  CT_PREAMBLE = 4,  // in a multipart preamble, up to the first boundary line
};

inline constexpr std::size_t ATTACH_NAME_SIZE = 80;  // 79 bytes and a zero
inline constexpr std::size_t BOUNDARY_SIZE = 120;    // 119 bytes and a zero

// A zero-terminated byte string in a fixed field. Bytes beyond the capacity
// are dropped: the field is never written past its end. As with any C
// string, its text ends at its first zero byte.
template <std::size_t N>
class FixedText {
 public:
  void clear() { len_ = 0; text_len_ = 0; data_[0] = 0; }
  void push_back(std::uint8_t c) {
    if (len_ + 1 >= N) return;
    if (c != 0 && text_len_ == len_) ++text_len_;
    data_[len_++] = static_cast<char>(c);
    data_[len_] = 0;
  }
  void assign(std::string_view s) {
    clear();
    for (char c : s) push_back(static_cast<std::uint8_t>(c));
  }
  std::string_view view() const { return {data_, text_len_}; }
  bool empty() const { return data_[0] == 0; }
  std::size_t size() const { return text_len_; }
  // The first byte: 0 when the text is empty.
  std::uint8_t first() const { return static_cast<std::uint8_t>(data_[0]); }

 private:
  char data_[N] = {};
  std::size_t len_ = 0;       // bytes stored
  std::size_t text_len_ = 0;  // bytes before the first zero among them
};

struct ConvState {
  bool started = false;              // preamble copied (first block done)
  HeaderState header_state = HS_NONE;
  std::int64_t pad_count = 0;        // blanks still owed to the output file
  std::int16_t column = 0;           // column of the character being scanned
  BodyCoding body_coding = BC_PLAIN;
  bool notice_pending = false;       // charset warning due at the next step
  bool multipart = false;            // boundary lines are looked for
  FixedText<ATTACH_NAME_SIZE> attach_name;
  ContentState content_state = CT_NONE;
  bool cte_line = false;             // current line is Content-Transfer-Encoding
  bool charset_ok = false;           // a supported character set was named
  FixedText<BOUNDARY_SIZE> boundary; // "--" and the boundary parameter

  void reset() { *this = ConvState{}; }
};

}  // namespace kestrune

#endif  // KESTRUNE_CONVERT_CONV_STATE_H_
