// What a scan step and its handlers work on: the block buffers, the
// message's conversion record, the settings, the console text and the
// records of the current line's steps that wrapping may take back.
// Internal to the conversion.
#ifndef KESTRUNE_CONVERT_SCAN_CONTEXT_H_
#define KESTRUNE_CONVERT_SCAN_CONTEXT_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "convert/block.h"
#include "convert/byte_class.h"
#include "convert/conv_state.h"
#include "convert/line_steps.h"
#include "convert/settings.h"

namespace kestrune {

struct ScanContext {
  Block& b;
  ConvState& st;
  const Settings& settings;
  std::string& console;
  LineSteps& lines;

  // Appends one byte to out_buf. The room is bounded by OUT_BUF_SIZE's
  // reckoning; running out would be a fault in that reckoning, and writing
  // on would corrupt memory, so stop hard instead.
  void put(std::uint8_t c) {
    if (b.out_pos >= OUT_BUF_SIZE) std::abort();
    b.out_buf[b.out_pos++] = c;
  }
  // The common output rule: the byte at in_pos, as it now stands, unless
  // the header is being dropped or in_pos has run off the data.
  void output() {
    if (st.header_state != HS_SKIPPING && b.in_pos < b.in_count) put(b.in_buf[b.in_pos]);
  }
  // Replaces a byte of in_buf, remembering the old one so that a wrap that
  // takes this step back can restore it.
  void change_input(std::size_t pos, std::uint8_t value) {
    lines.pending_change = true;
    lines.pending_pos = static_cast<std::uint32_t>(pos);
    lines.pending_byte = b.in_buf[pos];
    b.in_buf[pos] = value;
  }
};

// One scan step for the byte at in_pos (below in_count).
void scan_step(ScanContext& c);

// The end of every step that is not passed over: the column count and, in
// DOSCIM coding, the wrap of a body line at column 80. out_begin is where
// the step's output began.
void end_of_step(ScanContext& c, std::size_t out_begin);

}  // namespace kestrune

#endif  // KESTRUNE_CONVERT_SCAN_CONTEXT_H_
