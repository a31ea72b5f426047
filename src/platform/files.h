// File helpers made of Env calls, shared by the commands, the decoder and
// the done-mark: fresh hidden names and the copy of a file's bytes.
#ifndef KESTRUNE_PLATFORM_FILES_H_
#define KESTRUNE_PLATFORM_FILES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace kestrune {

// Creates a new file, or a new folder, in dir (CURRENT_FOLDER for the
// current folder) under prefix and eight random letters and digits; *path
// receives its path (dir joined by join_path_here). A name that is taken
// (the creation's EEXIST) is passed over; any other failure is returned at
// once, with its own code.
Status create_unique(Env& env, std::string_view dir, std::string_view prefix, std::string* path,
                     std::unique_ptr<WritableFile>* file);
Status create_unique_folder(Env& env, std::string_view dir, std::string_view prefix, std::string* path);

// Whether path leads to a folder, links followed on the way and at its
// end. Where it does not, the failure is the system's own: code() ENOENT
// where nothing is reached (an empty path, a link that leads nowhere),
// ENOTDIR where a file stands on the way or at the end.
Status leads_to_folder(Env& env, std::string_view path);

// The free names a file takes beside one that is kept: name itself for n
// 0, then "name.1", "name.2", ... up to "name.MAX_FRESH_SUFFIX".
inline constexpr int MAX_FRESH_SUFFIX = 9999;
std::string numbered_name(std::string_view name, int n);

// Renames from to wanted, or to the first free "wanted.N", never replacing
// anything: Env::rename_new refuses a name taken in the meantime, and the
// next one is tried. *placed receives the name it got ("" on failure).
// refused, when given, names what may not be taken even where nothing
// stands. Where no name is free the failure has code() EEXIST and reads
// "no free name for NAME" (wanted's last component); any other failure is
// the rename's own.
Status rename_to_free_name(Env& env, const std::string& from, const std::string& wanted, std::string* placed,
                           const std::function<bool(const std::string&)>& refused = {});

// Appends what is left of in to out, but for its first skip bytes.
// *copied receives the bytes appended; *read_failed tells whether a
// failure came from in (else from out).
Status copy_data(SequentialFile& in, WritableFile& out, std::uint64_t skip, std::uint64_t* copied,
                 bool* read_failed);

}  // namespace kestrune

#endif  // KESTRUNE_PLATFORM_FILES_H_
