// The names around a decoded file: the name the mail gives it, read as the
// decoders read it, and the safe name it may be stored under in the
// current folder.
#ifndef KESTRUNE_COMMANDS_DECODED_NAMES_H_
#define KESTRUNE_COMMANDS_DECODED_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace kestrune {

inline constexpr std::size_t MAX_STORED_NAME = 200;
// The stored name of a file whose name leaves nothing usable.
inline constexpr std::string_view FALLBACK_STORED_NAME = "decoded";

// The name a decoded file is stored under: the last path component ("/" or
// "\" separated) of name, control bytes and a leading run of "-" and "."
// replaced by "_", cut to MAX_STORED_NAME bytes; FALLBACK_STORED_NAME when
// nothing is left. Never an option, never hidden, never a path.
std::string safe_file_name(std::string_view name);

// Whether a decoded file must never take this name: a message file (*.PLX)
// or one of Kestrune's own files (kestrune.tmp, kestrune.mm, mlog), in any
// case.
bool is_reserved_name(std::string_view name);

// The first line of a file that uudecode takes for a begin line.
struct BeginLine {
  bool found = false;
  std::uint64_t offset = 0;  // of the line's first byte
  std::string name;          // decoded when the line says "-encoded"
};
Status find_begin_line(Env& env, const std::string& path, BeginLine* begin);

// The values of the name= and filename= parameters of the Content-Type and
// Content-Disposition fields in the file at path, folded continuation
// lines included, in order.
Status find_mail_names(Env& env, const std::string& path, std::vector<std::string>* names);

// Whether munpack's name for a file (a path relative to where it ran) could
// have come from mail_name: munpack keeps only a path's last parts and
// puts "X" for the bytes it will not have in a name (blanks, quotes, shell
// characters, bytes above 7Fh), keeping the length, and adds ".N" to a name
// it finds taken.
bool munpack_made(std::string_view produced, std::string_view mail_name);

}  // namespace kestrune

#endif  // KESTRUNE_COMMANDS_DECODED_NAMES_H_
