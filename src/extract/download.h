// The exchange with the user's download folder: fetching its new noname.*
// files and decoding them, and moving every newly decoded file of the
// current folder into it.
#ifndef KESTRUNE_EXTRACT_DOWNLOAD_H_
#define KESTRUNE_EXTRACT_DOWNLOAD_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/run_state.h"
#include "convert/settings.h"
#include "platform/env.h"

namespace kestrune {

// Copies the new noname.* files of download_dir here, decodes and deletes
// each copy. Only called with a download folder.
//
// Both steps stop between files once a stop signal came
// (platform/interrupt.h).
void fetch_downloads(RunState& run, const Settings& settings);

// A run start later than every file: no file counts as written during the
// run.
inline constexpr std::int64_t NO_RUN_START = INT64_MAX;

// Moves every new file of the current folder, but message files, program
// files, the unpack file and the log, into download_dir. A file that may
// still be being written stays, with one line on standard error: the run's
// own console (redirected into the folder), a file this run did not make
// (RunState::made) whose modification time is run_began_ns or later, and a
// file that changes while it is copied or before it is deleted here.
void move_new_files(RunState& run, const Settings& settings, std::int64_t run_began_ns = NO_RUN_START);

// 1 when word occurs in the file (searched in chunks of 2000 bytes, a word
// split by a chunk boundary not being found), else 0.
int file_contains(Env& env, const std::string& name, std::string_view word);

}  // namespace kestrune

#endif  // KESTRUNE_EXTRACT_DOWNLOAD_H_
