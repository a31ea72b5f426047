// The report of a run: the program's own lines on standard error, one for
// each thing the user should know, "kestrune: " + text + "\n", text naming
// the file and the reason (and holding no line feed).
//
// Two kinds, named apart so that each caller says which it means:
//  - failure(): something the run left undone (a message left as it was, a
//    file not moved). Failures are counted, and a run that reported any
//    ends with exit code 3;
//  - note(): something the user is told that is no failure (a wait for
//    another run, a doubtful argument, a file left for a later run); not
//    counted.
//
// The lines go through the port's standard-error operation (Env::write_error),
// so that a test's Env captures them.
#ifndef KESTRUNE_REPORT_REPORT_H_
#define KESTRUNE_REPORT_REPORT_H_

#include <string_view>

#include "platform/env.h"
#include "platform/status.h"

namespace kestrune {

class Report {
 public:
  explicit Report(Env& env) : env_(env) {}
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // A counted failure.
  void failure(std::string_view text);
  // A note: told, not counted.
  void note(std::string_view text);
  // The failures reported so far.
  int failures() const { return failures_; }

 private:
  void write_line(std::string_view text);

  Env& env_;
  int failures_ = 0;
};

// What follows a message's name in every line about a message the run did
// not change: its bytes and its done-mark are as they were, and it stays
// new for the next run.
inline constexpr std::string_view LEFT_AS_IT_WAS = " left as it was: ";

// The counted failure "NAME left as it was: WHY"; for a Status, WHY is its
// describe().
void left_as_it_was(Report& report, std::string_view name, std::string_view why);
void left_as_it_was(Report& report, std::string_view name, const Status& why);

}  // namespace kestrune

#endif  // KESTRUNE_REPORT_REPORT_H_
