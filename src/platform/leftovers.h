// What runs that were stopped before their end (killed, the machine gone
// down) leave behind: the hidden temporaries ".kestrune-copy-*" of a
// write-back or a move, ".kestrune-decode-*" folders of a decoder run,
// ".kestrune-probe-*" files of the folder check, and any other hidden
// entry whose name begins with TEMP_PREFIX. Nothing else of the program's
// own (".kestrune.index", "kestrune.mm", "mlog") begins with it.
#ifndef KESTRUNE_PLATFORM_LEFTOVERS_H_
#define KESTRUNE_PLATFORM_LEFTOVERS_H_

#include <string>
#include <string_view>

#include "platform/env.h"

namespace kestrune {

inline constexpr std::string_view TEMP_PREFIX = ".kestrune-";

// Removes every entry of dir whose name begins with TEMP_PREFIX: files and
// links (never followed), folders with all they hold. Only to be called
// under dir's folder lock, when no run is using any of them. What cannot
// be removed stays; it is hidden and harms nothing.
void remove_leftovers(Env& env, const std::string& dir);

// Deletes whatever stands at path, a folder with all it holds; links are
// removed, never followed.
void remove_tree(Env& env, const std::string& path);

// Removes a hidden temporary file (its name begins with TEMP_PREFIX) that
// is no longer wanted, as far as it can: the clean-up after a copy, an
// index or a probe that did not go ahead. A failure is not told: the file
// is hidden, no search offers it, and remove_leftovers takes it away at
// the next run in its folder.
void remove_temp(Env& env, const std::string& path);

}  // namespace kestrune

#endif  // KESTRUNE_PLATFORM_LEFTOVERS_H_
