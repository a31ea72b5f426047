// The conversion of one message, as the block loop drives it: the preamble
// copy on the first block, then the scan steps of every block. Pure: bytes
// in, bytes and console text out, no file system.
#ifndef KESTRUNE_CONVERT_CONVERTER_H_
#define KESTRUNE_CONVERT_CONVERTER_H_

#include <cstddef>
#include <memory>
#include <string>

#include "convert/block.h"
#include "convert/conv_state.h"
#include "convert/settings.h"

namespace kestrune {

struct LineSteps;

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

// How the scan goes through a block: RUNS takes at once the steps that
// need none of a full scan step's tests (runs of plain bytes, line ends,
// quoted-printable escapes that give one byte), STEPS makes one full scan
// step per byte. Both give the same bytes, console text and state; STEPS is
// there to show it.
enum class ScanMode { RUNS, STEPS };

// The real conversion of Kestrune's messages.
class MessageConverter final : public BlockConverter {
 public:
  // state must be reset by the caller at the start of every message. Console
  // text (the preamble echo, the charset warning) is appended to console.
  MessageConverter(const Settings& settings, ConvState& state, std::string& console,
                   ScanMode mode = ScanMode::RUNS);
  ~MessageConverter() override;

  void copy_preamble(Block& b) override;
  void scan(Block& b, std::size_t stop) override;

 private:
  const Settings& settings_;
  ConvState& state_;
  std::string& console_;
  ScanMode mode_;
  std::unique_ptr<LineSteps> lines_;  // the current line's steps, for wrapping
};

}  // namespace kestrune

#endif  // KESTRUNE_CONVERT_CONVERTER_H_
