// Where a DOSCIM wrap may take output back to: the steps of the current
// line, kept by the column each ended with (1 to 80; slot 0 is scratch
// that nothing reads). Internal to the conversion.
//
// A record counts only for the line and block it was made in: its tag
// holds that generation. A single step's record says where its input and
// output ended, whether its output was one space (a break point), and, when
// it replaced a byte of in_buf (a decoded escape, a closing quote), the old
// byte, which is put back when the step is taken back so that its second
// scan reads what its first one did. A run of plain steps taken at once
// (one byte in, the same byte out, or none while a header is dropped) is one
// record, at the column of its last step: the steps before it are found
// from the run's first column and the bytes of in_buf themselves.
#ifndef KESTRUNE_CONVERT_LINE_STEPS_H_
#define KESTRUNE_CONVERT_LINE_STEPS_H_

#include <cstdint>

namespace kestrune {

inline constexpr int WRAP_COLUMN = 80;

struct LineSteps {
  static constexpr std::uint64_t BREAK = 1;    // single step: output one space;
                                               // run: its bytes were output
  static constexpr std::uint64_t CHANGED = 2;  // the step replaced a byte of in_buf
  static constexpr std::uint64_t RUN = 4;      // a run of plain steps
  static constexpr int TAG_SHIFT = 3;

  std::uint64_t tag[WRAP_COLUMN + 1] = {};
  std::uint32_t in_end[WRAP_COLUMN + 1] = {};   // last input position of the (last) step
  std::uint32_t out_end[WRAP_COLUMN + 1] = {};  // out_pos after the (last) step
  std::uint32_t changed_pos[WRAP_COLUMN + 1] = {};
  std::uint8_t changed_byte[WRAP_COLUMN + 1] = {};
  std::uint8_t run_first[WRAP_COLUMN + 1] = {};  // a run's first column
  std::uint64_t generation = 1;  // of the current line in this block

  // A change to in_buf made by the step in progress.
  bool pending_change = false;
  std::uint32_t pending_pos = 0;
  std::uint8_t pending_byte = 0;

  void new_line() { ++generation; }
  std::uint64_t current(std::uint64_t flags) const { return generation << TAG_SHIFT | flags; }
  bool of_this_line(int column) const { return tag[column] >> TAG_SHIFT == generation; }

  // A single step that ended at column.
  void single(int column, std::uint64_t flags, std::uint32_t in_last, std::uint32_t out_after) {
    tag[column] = current(flags);
    in_end[column] = in_last;
    out_end[column] = out_after;
  }
  // The plain steps of columns first to last, the last of them on input
  // position in_last; output tells whether their bytes were output.
  void run(int first, int last, bool output, std::uint32_t in_last, std::uint32_t out_after) {
    tag[last] = current(RUN | (output ? BREAK : 0));
    run_first[last] = static_cast<std::uint8_t>(first);
    in_end[last] = in_last;
    out_end[last] = out_after;
  }
};

}  // namespace kestrune

#endif  // KESTRUNE_CONVERT_LINE_STEPS_H_
