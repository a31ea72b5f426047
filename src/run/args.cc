#include "run/args.h"

namespace kestrune {

namespace {

// Classifies one argument by its first character (for "-", its first two)
// and applies it; later arguments override earlier ones.
void apply_argument(const std::string& arg, Args* out) {
  if (arg.empty()) return;
  switch (arg[0]) {
    case '?':
      out->help = true;
      return;
    case 'd':
    case 'D':
      out->settings.coding = CODING_DOSCIM;
      return;
    case 'w':
    case 'W':
      out->settings.coding = CODING_WINCIM;
      return;
    case '-':
      // Only "-d" and "-D" mean anything after a dash: the rest of the
      // argument, as typed and possibly empty, names the download folder.
      if (arg.size() >= 2 && (arg[1] == 'd' || arg[1] == 'D')) out->settings.download_dir = arg.substr(2);
      return;
    default:
      return;  // anything else is ignored without a word
  }
}

}  // namespace

Args parse_args(std::span<const std::string> args) {
  Args out;
  for (const std::string& arg : args) apply_argument(arg, &out);
  return out;
}

}  // namespace kestrune
