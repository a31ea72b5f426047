#include "report/report.h"

#include <string>

#include "platform/text.h"

namespace kestrune {

namespace {

constexpr std::string_view LINE_PREFIX = "kestrune: ";

}  // namespace

void Report::failure(std::string_view text) {
  ++failures_;
  write_line(text);
}

void Report::note(std::string_view text) { write_line(text); }

// The one writer of the program's own lines on standard error. A control
// byte in text (a file name may hold a line feed or a terminal escape) is
// written as an escape, so the line stays one line.
void Report::write_line(std::string_view text) {
  std::string line(LINE_PREFIX);
  append_printable(&line, text);
  line.push_back('\n');
  env_.write_error(line);
}

void left_as_it_was(Report& report, std::string_view name, std::string_view why) {
  std::string line(name);
  line += LEFT_AS_IT_WAS;
  line += why;
  report.failure(line);
}

void left_as_it_was(Report& report, std::string_view name, const Status& why) {
  left_as_it_was(report, name, why.describe());
}

}  // namespace kestrune
