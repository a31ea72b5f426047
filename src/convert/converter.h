// The conversion of one message, as the block loop drives it: the preamble
// copy on the first block, then the scan steps of every block. Pure: bytes
// in, bytes and console text out, no file system.
#ifndef KESTRUNE_CONVERT_CONVERTER_H_
#define KESTRUNE_CONVERT_CONVERTER_H_

#include <cstddef>
#include <string>

#include "convert/block.h"
#include "convert/conv_state.h"
#include "convert/settings.h"

namespace kestrune {

// What the block loop asks of a conversion. The loop owns the buffers and
// the reading, carrying, padding and writing; the conversion turns the bytes
// of a block into output.
class BlockConverter {
 public:
  virtual ~BlockConverter() = default;
  // First block of a message, with in_pos at 0: copies the preamble to the
  // same positions of out_buf and leaves in_pos just behind it.
  virtual void copy_preamble(Block& b) = 0;
  // Scans the block from in_pos while in_pos is below stop and no attachment
  // has been found: one scan step per position, then in_pos advances by one.
  virtual void scan(Block& b, std::size_t stop) = 0;
};

inline constexpr int WRAP_COLUMN = 80;

// Where a wrap may take output back to: the steps of the current line, by
// the column each ended with (1 to 80). A step counts only for the line and
// block it was made in: its tag holds that generation. Only a step whose
// output was one space can be the break point; for such a step, where its
// input and output ended are kept. A step that replaced a byte of in_buf (a
// decoded escape, a closing quote) keeps the old byte, which is put back
// when the step is taken back, so that its second scan reads what its
// first one did.
struct LineSteps {
  static constexpr std::uint64_t BREAK = 1;    // the step output one space
  static constexpr std::uint64_t CHANGED = 2;  // the step replaced a byte of in_buf
  static constexpr int TAG_SHIFT = 2;

  std::uint64_t tag[WRAP_COLUMN + 1] = {};
  std::uint32_t in_end[WRAP_COLUMN + 1] = {};   // last input position of the step
  std::uint32_t out_end[WRAP_COLUMN + 1] = {};  // out_pos after the step
  std::uint32_t changed_pos[WRAP_COLUMN + 1] = {};
  std::uint8_t changed_byte[WRAP_COLUMN + 1] = {};
  std::uint64_t generation = 1;  // of the current line in this block

  // A change to in_buf made by the step in progress.
  bool pending_change = false;
  std::uint32_t pending_pos = 0;
  std::uint8_t pending_byte = 0;

  void new_line() { ++generation; }
  std::uint64_t current(std::uint64_t flags) const { return generation << TAG_SHIFT | flags; }
  bool of_this_line(int column) const { return tag[column] >> TAG_SHIFT == generation; }
};

// How the scan goes through a block: RUNS takes a run of bytes that are
// only output in one go, STEPS makes one scan step per byte. Both give the
// same bytes, console text and state; STEPS is there to show it.
enum class ScanMode { RUNS, STEPS };

// The real conversion of Kestrune's messages.
class MessageConverter final : public BlockConverter {
 public:
  // state must be reset by the caller at the start of every message. Console
  // text (the preamble echo, the charset warning) is appended to console.
  MessageConverter(const Settings& settings, ConvState& state, std::string& console,
                   ScanMode mode = ScanMode::RUNS)
      : settings_(settings), state_(state), console_(console), mode_(mode) {}

  void copy_preamble(Block& b) override;
  void scan(Block& b, std::size_t stop) override;

 private:
  const Settings& settings_;
  ConvState& state_;
  std::string& console_;
  ScanMode mode_;
  LineSteps lines_;
};

}  // namespace kestrune

#endif  // KESTRUNE_CONVERT_CONVERTER_H_
