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
// An extension longer than this (its dot included) is not kept when a name
// is cut: it is no extension but the tail of a long name.
inline constexpr std::size_t MAX_KEPT_EXTENSION = 16;
// What a stored name may still get added: munpack's ".desc" beside it in
// place of its extension, a number ".9999" when the name is taken.
inline constexpr std::size_t STORED_NAME_ROOM = 10;

// The longest name a decoded file is stored under where the file system
// takes names of up to name_limit bytes (0: no limit): MAX_STORED_NAME, or
// less where the file system holds shorter names, with STORED_NAME_ROOM
// bytes left (half the limit, when that is less).
std::size_t stored_name_limit(std::size_t name_limit);

// name cut to at most max bytes, keeping its extension (the last "." and
// what follows, when that is at most MAX_KEPT_EXTENSION bytes and not the
// whole name), and never in the middle of a UTF-8 character. A name that
// fits is given back as it is.
std::string fit_name(std::string_view name, std::size_t max);

// The name a decoded file is stored under: the last path component ("/" or
// "\" separated) of name, control bytes and a leading run of "-" and "."
// replaced by "_", cut to max bytes by fit_name; FALLBACK_STORED_NAME when
// nothing is left. Never an option, never hidden, never a path.
std::string safe_file_name(std::string_view name, std::size_t max = MAX_STORED_NAME);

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

// Copies the file at from into the new file to, byte for byte but for
// each name= and filename= value, in a Content-Type or Content-Disposition
// field of a header (the message's, or a part's after its boundary line),
// whose last path part is longer than max: that value is the last part cut
// by fit_name, quoted, with any quote or backslash in it written as "X"
// (as munpack writes them). munpack takes a name as long as the mail gives
// it, and where the file system cannot hold it, it stores nothing and still
// exits 0. *copied: the bytes written.
Status copy_with_names_fitted(Env& env, const std::string& from, const std::string& to, std::size_t max,
                              std::uint64_t* copied);

// Whether munpack's name for a file (a path relative to where it ran) could
// have come from mail_name: munpack keeps only a path's last parts and
// puts "X" for the bytes it will not have in a name (blanks, quotes, shell
// characters, bytes above 7Fh), keeping the length, and adds ".N" to a name
// it finds taken.
bool munpack_made(std::string_view produced, std::string_view mail_name);

}  // namespace kestrune

#endif  // KESTRUNE_COMMANDS_DECODED_NAMES_H_
