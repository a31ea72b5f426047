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

// Where a wrap may take output back to: for each step of the current line,
// indexed by the column the step ended with, where its input ended and
// where its output began and ended. A record counts only for the line and
// block it was made in (its generation).
struct StepRecord {
  std::uint32_t generation = 0;
  std::uint32_t in_end = 0;     // last input position the step dealt with
  std::uint32_t out_begin = 0;
  std::uint32_t out_end = 0;
  // A byte of in_buf that the step replaced (a decoded escape, a closing
  // quote), restored when the step is taken back so that its second scan
  // sees the input of the first.
  std::uint32_t changed_pos = 0;
  std::uint8_t changed_byte = 0;
  bool changed = false;
};

inline constexpr int WRAP_COLUMN = 80;

struct LineSteps {
  StepRecord step[WRAP_COLUMN + 1];  // by column 1 to 80
  std::uint32_t generation = 1;      // of the current line in this block
  // A step changes in_buf at most once; remembered until the step ends.
  bool pending_change = false;
  std::uint32_t pending_pos = 0;
  std::uint8_t pending_byte = 0;
  void new_line() { ++generation; }
};

// The real conversion of Kestrune's messages.
class MessageConverter final : public BlockConverter {
 public:
  // state must be reset by the caller at the start of every message. Console
  // text (the preamble echo, the charset warning) is appended to console.
  MessageConverter(const Settings& settings, ConvState& state, std::string& console)
      : settings_(settings), state_(state), console_(console) {}

  void copy_preamble(Block& b) override;
  void scan(Block& b, std::size_t stop) override;

 private:
  const Settings& settings_;
  ConvState& state_;
  std::string& console_;
  LineSteps lines_;
};

}  // namespace kestrune

#endif  // KESTRUNE_CONVERT_CONVERTER_H_
