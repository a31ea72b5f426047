#include "run/args.h"

#include <string_view>

namespace kestrune {

namespace {

constexpr std::string_view LONG_PREFIX = "--";

bool is_help_word(std::string_view arg) { return arg == "--help" || arg == "-h"; }
bool is_version_word(std::string_view arg) { return arg == "--version" || arg == "-V"; }

// A bare "-d" followed by a word that looks like a path (a "/" in it, or a
// leading "." or "~") was almost surely meant as the download folder: the
// shell split what must be one word.
bool looks_like_path(std::string_view arg) {
  // An option of its own ("-d/x" after a bare "-d") is no stray path.
  if (arg.starts_with('-')) return false;
  return arg.find('/') != std::string_view::npos || arg.starts_with('.') || arg.starts_with('~');
}

bool is_bare_download_option(std::string_view arg) { return arg == "-d" || arg == "-D"; }

// Classifies one argument by its first character (for "-", its first two)
// and applies it; later arguments override earlier ones.
void apply_argument(const std::string& arg, Args* out) {
  if (arg.empty()) return;
  if (is_help_word(arg)) {
    out->help = true;
    return;
  }
  if (is_version_word(arg)) {
    out->version = true;
    return;
  }
  if (arg.starts_with(LONG_PREFIX)) {
    if (out->refused.empty()) out->refused = arg;
    return;
  }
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
  for (std::size_t i = 0; i < args.size(); ++i) {
    apply_argument(args[i], &out);
    if (is_bare_download_option(args[i]) && i + 1 < args.size() && looks_like_path(args[i + 1]))
      out.warnings.push_back(args[i] + " " + args[i + 1] + ": the download folder must follow " + args[i] +
                             " in the same word, as in " + args[i] + args[i + 1]);
  }
  return out;
}

}  // namespace kestrune
