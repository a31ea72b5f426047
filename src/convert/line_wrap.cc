// The end of a scan step: the column count, and in DOSCIM coding the wrap
// of a body line that reaches column 80. The line is broken after its last
// space with CR LF, and the steps after that space are taken back and
// scanned again as the start of the next line, so that their handlers run
// with the new line's columns. Each step of the current line is recorded by
// the column it ended with (see line_steps.h). No line is buffered or
// copied.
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

// Where a line is broken: after the step that ended at column col, whose
// input ended at in_end and whose output ended at out_end.
struct BreakPoint {
  int col = 0;  // 0: none
  std::uint32_t in_end = 0;
  std::uint32_t out_end = 0;
};

// The last step of this line whose output is one space. A run's steps are
// looked at through its bytes: one byte in and the same byte out each.
BreakPoint find_break(const ScanContext& c) {
  const LineSteps& lines = c.lines;
  for (int col = WRAP_COLUMN; col >= 1;) {
    if (!lines.of_this_line(col)) return {};  // before this line or block
    const std::uint64_t tag = lines.tag[col];
    if ((tag & LineSteps::RUN) == 0) {
      if (tag & LineSteps::BREAK) return {col, lines.in_end[col], lines.out_end[col]};
      --col;
      continue;
    }
    const int first = lines.run_first[col];
    if (tag & LineSteps::BREAK) {
      const auto back_to = static_cast<std::uint32_t>(col - first);  // steps before the run's last
      for (std::uint32_t k = 0; k <= back_to; ++k) {
        if (c.b.in_buf[lines.in_end[col] - k] == ' ')
          return {col - static_cast<int>(k), lines.in_end[col] - k, lines.out_end[col] - k};
      }
    }
    col = first - 1;
  }
  return {};
}

void wrap_after(ScanContext& c, const BreakPoint& at) {
  LineSteps& lines = c.lines;
  // Undo, latest first, what the later steps changed in in_buf, so that
  // their second scan reads what their first one did. A run changed
  // nothing.
  for (int k = WRAP_COLUMN; k > at.col;) {
    if (lines.tag[k] & LineSteps::RUN) {
      k = lines.run_first[k] - 1;
      continue;
    }
    if (lines.tag[k] & LineSteps::CHANGED) c.b.in_buf[lines.changed_pos[k]] = lines.changed_byte[k];
    --k;
  }
  c.b.out_pos = at.out_end;
  c.put(CR);
  c.put(LF);
  c.b.in_pos = at.in_end;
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
  const BreakPoint at = find_break(c);
  if (at.col == 0) {
    c.st.column = WRAP_COLUMN + 1;  // not wrapped: no further test before the next line
    return;
  }
  wrap_after(c, at);
}

}  // namespace kestrune
