// Removing what is no longer wanted: a whole tree, a hidden temporary, and
// every entry of a folder whose name begins with a given prefix (what runs
// that were stopped before their end left behind; the prefix is the
// caller's, commands/own_files.h).
#ifndef KESTRUNE_PLATFORM_LEFTOVERS_H_
#define KESTRUNE_PLATFORM_LEFTOVERS_H_

#include <string>
#include <string_view>

#include "platform/env.h"

namespace kestrune {

// Removes every entry of dir whose name begins with prefix (a hidden one,
// of the caller's temporaries): files and links (never followed), folders
// with all they hold. Only to be called under dir's folder lock, when no
// run is using any of them. What cannot be removed stays; it is hidden and
// harms nothing.
void remove_leftovers(Env& env, const std::string& dir, std::string_view prefix);

// Deletes whatever stands at path, a folder with all it holds; links are
// removed, never followed. Returns whether all of it went (nothing
// standing there counts as gone).
bool remove_tree(Env& env, const std::string& path);

// Removes a hidden temporary file (its name begins with the prefix that
// remove_leftovers is given) that is no longer wanted, as far as it can: the clean-up after a copy, an
// index or a probe that did not go ahead. A failure is not told: the file
// is hidden, no search offers it, and remove_leftovers takes it away at
// the next run in its folder.
void remove_temp(Env& env, const std::string& path);

}  // namespace kestrune

#endif  // KESTRUNE_PLATFORM_LEFTOVERS_H_
