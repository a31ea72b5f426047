// Whether the program can work in a folder: every run writes a message's
// converted text under a hidden name and renames it over the message, and
// removes the hidden files it made for itself once it is done with them.
// A folder that lets a file be made but not renamed or removed (append-only,
// chattr +a) would keep every one of them, run after run, while nothing in
// it is ever converted: such a folder is refused before anything is
// touched.
#ifndef KESTRUNE_PLATFORM_FOLDER_PROBE_H_
#define KESTRUNE_PLATFORM_FOLDER_PROBE_H_

#include <string>

#include "platform/env.h"

namespace kestrune {

// Fails, saying why in words that follow "it": "it is append-only (chattr
// +a): files can be made in it but not renamed or removed", when entries
// of dir can be made but not renamed or removed. The folder's own
// attributes are read first, so that an immutable or append-only folder is
// refused with no file made in it; then a hidden probe file is made,
// renamed and removed (the reason then names the step that failed). A
// folder where the probe cannot even be made passes: the done-mark's own
// check says why nothing can be made there.
Status check_entries_changeable(Env& env, const std::string& dir);

// The reason an immutable or append-only file or folder cannot be replaced
// or renamed, "it is immutable (chattr +i)" or "it is append-only (chattr
// +a)"; "" for any other flags.
std::string locked_reason(const EntryFlags& flags);

}  // namespace kestrune

#endif  // KESTRUNE_PLATFORM_FOLDER_PROBE_H_
