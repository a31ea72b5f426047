/*
 * Compares, splits and joins names as plain bytes, without asking the file system or the locale.
 * The prefix and suffix tests cut s to length and leave the comparing to equal_fold. folder_of and
 * last_component part "a/b" into "a" and "b", which join_path_here puts together again.
 */
#include "platform/text.h"

namespace kestrune {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool equal_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool starts_with_fold(std::string_view s, std::string_view word) {
  return s.size() >= word.size() && equal_fold(s.substr(0, word.size()), word);
}

bool ends_with_fold(std::string_view s, std::string_view tail) {
  // The size test must come first: with a longer tail the subtraction would wrap and substr would
  // throw.
  return s.size() >= tail.size() && equal_fold(s.substr(s.size() - tail.size()), tail);
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

std::string join_path_here(std::string_view dir, std::string_view name) {
  return dir == CURRENT_FOLDER ? std::string(name) : join_path(dir, name);
}

std::string folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(CURRENT_FOLDER);
  // For "/x" the cut below would give "", which join_path takes as no folder at all.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string last_component(std::string_view path, std::string_view separators) {
  const std::size_t cut = path.find_last_of(separators);
  // A path that ends in a separator gives "".
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

void append_printable(std::string* out, std::string_view text) {
  constexpr std::string_view HEX = "0123456789abcdef";
  for (const char ch : text) {
    // Where char is signed, bytes from 80h up would be negative and wrongly count as control
    // bytes.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7f) {
      out->push_back(ch);
      continue;
    }
    out->push_back('\\');
    if (c == '\n') out->push_back('n');
    else if (c == '\r') out->push_back('r');
    else if (c == '\t') out->push_back('t');
    else {
      out->push_back('x');
      // High half first: 1Bh gives "\x1b".
      out->push_back(HEX[c >> 4]);
      out->push_back(HEX[c & 0x0f]);
    }
  }
}

}  // namespace kestrune
