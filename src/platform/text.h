// Small text helpers for file names and paths, the same rules wherever a
// name is compared or a path is put together. Case is folded for the ASCII
// letters A to Z only: a name's other bytes are compared as they are.
#ifndef KESTRUNE_PLATFORM_TEXT_H_
#define KESTRUNE_PLATFORM_TEXT_H_

#include <string>
#include <string_view>

namespace kestrune {

// c in lower case when it is one of A to Z, else c.
char ascii_lower(char c);

// Whether a and b are equal without regard to the case of A to Z.
bool equal_fold(std::string_view a, std::string_view b);
// Whether s begins with word, or ends with tail, without regard to case.
bool starts_with_fold(std::string_view s, std::string_view word);
bool ends_with_fold(std::string_view s, std::string_view tail);

// The current folder, as folder_of gives it and every folder argument
// takes it.
inline constexpr std::string_view CURRENT_FOLDER = ".";

// dir and name with one "/" between them (none added after a dir that ends
// in "/"); an empty dir gives name alone. The path a line on standard
// error shows: "./NAME" where dir is the current folder.
std::string join_path(std::string_view dir, std::string_view name);
// The path of name in the folder dir, as folder_of takes it apart: name
// alone in CURRENT_FOLDER, so that a path made here reads the same however
// the current folder was named.
std::string join_path_here(std::string_view dir, std::string_view name);

// The folder part of path: CURRENT_FOLDER for a name of the current
// folder, "/" for one of the root.
std::string folder_of(std::string_view path);

// What follows the last of the separators in path (all of path when it has
// none). Paths here part at "/"; a name from a mail may also part at "\".
std::string last_component(std::string_view path, std::string_view separators = "/");

// text with each control byte (below 20h, and 7Fh) written as an escape,
// "\n", "\r", "\t" or "\xHH", appended to *out: a file name told in a line
// on standard error keeps it one line and cannot drive the terminal. Other
// bytes, "\" and those of 80h and above included, stay as they are.
void append_printable(std::string* out, std::string_view text);

}  // namespace kestrune

#endif  // KESTRUNE_PLATFORM_TEXT_H_
