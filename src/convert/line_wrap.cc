// The end of a scan step: the column count, and in DOSCIM coding the wrap
// of a body line that reaches column 80. The line is broken after its last
// space with CR LF, and the steps after that space are taken back and
// scanned again as the start of the next line, so that their handlers run
// with the new line's columns. Each step of the current line is recorded by
// the column it ended with: where its input ended and where its output
// began and ended. No line is buffered or copied.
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
  if (c.st.column >= 1 && c.st.column <= WRAP_COLUMN) {
    StepRecord& r = lines.step[c.st.column];
    r.generation = lines.generation;
    r.in_end = static_cast<std::uint32_t>(c.b.in_pos);
    r.out_begin = static_cast<std::uint32_t>(out_begin);
    r.out_end = static_cast<std::uint32_t>(c.b.out_pos);
    r.changed = lines.pending_change;
    r.changed_pos = lines.pending_pos;
    r.changed_byte = lines.pending_byte;
  }
  lines.pending_change = false;
}

// The column of the last step of this line whose output is one space, or 0.
int find_break(const ScanContext& c) {
  for (int col = WRAP_COLUMN; col >= 1; --col) {
    const StepRecord& r = c.lines.step[col];
    if (r.generation != c.lines.generation) return 0;  // before this line or block
    if (r.out_end - r.out_begin == 1 && c.b.out_buf[r.out_begin] == ' ') return col;
  }
  return 0;
}

void wrap_after(ScanContext& c, int col) {
  // Undo, latest first, what the later steps changed in in_buf, so that
  // their second scan reads what their first one did.
  for (int k = WRAP_COLUMN; k > col; --k) {
    const StepRecord& r = c.lines.step[k];
    if (r.changed) c.b.in_buf[r.changed_pos] = r.changed_byte;
  }
  const StepRecord& brk = c.lines.step[col];
  c.b.out_pos = brk.out_end;
  c.put(CR);
  c.put(LF);
  c.b.in_pos = brk.in_end;
  c.st.column = 0;
  c.lines.new_line();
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
