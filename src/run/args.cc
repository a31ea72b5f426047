#include "run/args.h"

#include <string_view>

namespace kestrune {

namespace {

constexpr std::string_view LONG_PREFIX = "--";

bool is_help_word(std::string_view arg) { return arg == "--help" || arg == "-h"; }
bool is_version_word(std::string_view arg) { return arg == "--version" || arg == "-V"; }

constexpr std::string_view UNDO_WORD = "--undo";
constexpr std::string_view STATUS_WORD = "--status";
constexpr std::string_view DRY_RUN_WORD = "--dry-run";

// The command word arg names, or RUN for none.
Mode mode_word(std::string_view arg) {
  if (arg == UNDO_WORD) return Mode::UNDO;
  if (arg == STATUS_WORD) return Mode::STATUS;
  if (arg == DRY_RUN_WORD) return Mode::DRY_RUN;
  return Mode::RUN;
}

std::string_view word_of(Mode mode) {
  switch (mode) {
    case Mode::UNDO: return UNDO_WORD;
    case Mode::STATUS: return STATUS_WORD;
    case Mode::DRY_RUN: return DRY_RUN_WORD;
    default: return {};
  }
}

// Takes the command word arg; a second, other one is refused.
void apply_mode(Mode mode, Args* out) {
  if (out->mode != Mode::RUN && out->mode != mode && out->mode_refused.empty())
    out->mode_refused = std::string(word_of(out->mode)) + " and " + std::string(word_of(mode)) +
                        " cannot be given together";
  if (out->mode == Mode::RUN) out->mode = mode;
}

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
  if (const Mode mode = mode_word(arg); mode != Mode::RUN) {
    apply_mode(mode, out);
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
    // After --undo every argument names a message: "d.plx" is no coding.
    if (args[i] == UNDO_WORD) {
      apply_mode(Mode::UNDO, &out);
      out.undo_names.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      if (out.undo_names.empty() && out.mode_refused.empty())
        out.mode_refused = "--undo needs the names of the messages to restore";
      break;
    }
    apply_argument(args[i], &out);
    if (is_bare_download_option(args[i]) && i + 1 < args.size() && looks_like_path(args[i + 1]))
      out.warnings.push_back(args[i] + " " + args[i + 1] + ": the download folder must follow " + args[i] +
                             " in the same word, as in " + args[i] + args[i + 1]);
  }
  return out;
}

}  // namespace kestrune
