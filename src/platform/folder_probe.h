// Whether entries of a folder can be renamed and removed, not only made:
// every run writes a message's converted text (and the folder index of the
// done-marks) under a hidden name and renames it into place, and removes
// the hidden files it made for itself once it is done with them. A folder
// that lets a file be made but not renamed or removed (append-only, chattr
// +a) would keep every one of them, run after run, while nothing in it is
// ever converted. The parts of the folder check (Env::check_archive_support)
// that tell such a folder, and the reason for a file that cannot be
// replaced.
#ifndef KESTRUNE_PLATFORM_FOLDER_PROBE_H_
#define KESTRUNE_PLATFORM_FOLDER_PROBE_H_

#include <string>

#include "platform/env.h"

namespace kestrune {

// Fails when the attributes of the folder dir forbid renaming and removing
// its entries, with a reason in words that follow "it": "it is append-only
// (chattr +a): files can be made in it but not renamed or removed". To be
// read before any probe file is made there: in such a folder the probe
// could never be removed again.
Status check_folder_flags(Env& env, const std::string& dir);

// Renames the hidden probe file probe (just made, empty) and removes it.
// Fails, naming the step, when either is refused: "a file made in it
// cannot be renamed: Operation not permitted". A probe that is gone before
// its rename was removed by the sweep of leftovers of a run that holds the
// folder's lock (this check comes before the lock): entries can be removed
// here, and the check passes.
Status rename_and_remove_probe(Env& env, const std::string& probe);

// The reason an immutable or append-only file or folder cannot be replaced
// or renamed, "it is immutable (chattr +i)" or "it is append-only (chattr
// +a)"; "" for any other flags.
std::string locked_reason(const EntryFlags& flags);

}  // namespace kestrune

#endif  // KESTRUNE_PLATFORM_FOLDER_PROBE_H_
