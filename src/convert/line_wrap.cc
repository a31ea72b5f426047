// The end of a scan step: the column count, and in DOSCIM coding the wrap
// of a body line that reaches column 80. The line is broken after its last
// space with CR LF, and the steps after that space are taken back and
// scanned again as the start of the next line, so that their handlers run
// with the new line's columns. Each step of the current line is recorded by
// the column it ended with (see LineSteps). No line is buffered or copied.
#include <cstdint>

#include "convert/scan_context.h"

namespace kestrune {

namespace {

bool wraps_here(const ScanContext& c) {
  return c.st.column == WRAP_COLUMN && c.st.header_state >= HS_BODY_LF &&
         c.settings.coding == CODING_DOSCIM &&
         // The step that wrote the decode notice is the last of the message:
         // taking it back would lose the notice.
         c.st.body_coding < BC_BASE64;
}

void record_step(ScanContext& c, std::size_t out_begin) {
  LineSteps& lines = c.lines;
  const int col = c.st.column;
  if (col >= 1 && col <= WRAP_COLUMN) {
    const bool one_space = c.b.out_pos == out_begin + 1 && c.b.out_buf[out_begin] == ' ';
    lines.tag[col] = lines.current((one_space ? LineSteps::BREAK : 0) |
                                   (lines.pending_change ? LineSteps::CHANGED : 0));
    lines.in_end[col] = static_cast<std::uint32_t>(c.b.in_pos);
    lines.out_end[col] = static_cast<std::uint32_t>(c.b.out_pos);
    lines.changed_pos[col] = lines.pending_pos;
    lines.changed_byte[col] = lines.pending_byte;
  }
  lines.pending_change = false;
}

// The column of the last step of this line whose output is one space, or 0.
int find_break(const ScanContext& c) {
  for (int col = WRAP_COLUMN; col >= 1; --col) {
    if (!c.lines.of_this_line(col)) return 0;  // before this line or block
    if (c.lines.tag[col] & LineSteps::BREAK) return col;
  }
  return 0;
}

void wrap_after(ScanContext& c, int col) {
  LineSteps& lines = c.lines;
  // Undo, latest first, what the later steps changed in in_buf, so that
  // their second scan reads what their first one did.
  for (int k = WRAP_COLUMN; k > col; --k)
    if (lines.tag[k] & LineSteps::CHANGED) c.b.in_buf[lines.changed_pos[k]] = lines.changed_byte[k];
  c.b.out_pos = lines.out_end[col];
  c.put(CR);
  c.put(LF);
  c.b.in_pos = lines.in_end[col];
  c.st.column = 0;
  lines.new_line();
}

}  // namespace

void end_of_step(ScanContext& c, std::size_t out_begin) {
  // A signed 16-bit count, as the column always was: it wraps around on a
  // line of more than 32767 steps.
  c.st.column = static_cast<std::int16_t>(c.st.column + 1);
  record_step(c, out_begin);
  if (!wraps_here(c)) return;
  const int col = find_break(c);
  if (col == 0) {
    c.st.column = WRAP_COLUMN + 1;  // not wrapped: no further test before the next line
    return;
  }
  wrap_after(c, col);
}

}  // namespace kestrune
