// The run sequence: opening texts, the four phases in order (convert the
// new messages; fetch from the download folder; delete TMP_FILE; move the
// new files to the download folder), the finish text and the exit code.
//
// One run at a time: the run holds the lock of the current folder from
// before its first phase to its end, and with a download folder that
// folder's lock too (taken second, always) for phases 2 to 4. A run that
// finds a lock taken says so in one line on standard error and waits.
// Under the lock, what stopped runs left behind (TEMP_PREFIX,
// commands/own_files.h) is removed first.
//
// A download folder that is the current folder (by device and inode: ".",
// its absolute path, a link to it) is refused before any file is touched.
// Where the download folder cannot keep done-marks, nothing is fetched
// from it (every run would fetch the same files again); the move still
// runs.
//
// A stop signal ends the run at the next safe point: TMP_FILE is deleted,
// one line says so, and the exit code is EXIT_SIGNAL_BASE + the signal.
#ifndef KESTRUNE_RUN_RUN_H_
#define KESTRUNE_RUN_RUN_H_

#include <span>
#include <string>

#include "commands/run_state.h"
#include "platform/env.h"

namespace kestrune {

// Exit codes: 0 after a full run with nothing left undone (and after the
// version line), 1 after a help request, 2 when the run was refused before
// any file was touched (an unknown "--" option, a current folder that
// cannot keep the archive attribute, a download folder that cannot be
// used), 3 after a full run that left something undone because of an error
// (a line told through Report::failure).
inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_HELP = 1;
inline constexpr int EXIT_REFUSED = 2;  // refused before any file is touched
inline constexpr int EXIT_NO_MARKS = EXIT_REFUSED;
inline constexpr int EXIT_UNDONE = 3;
// A stop signal (platform/interrupt.h) ended the run: 128 + its number.
inline constexpr int EXIT_SIGNAL_BASE = 128;

// One run: over state, fresh for it (a test looks at it afterwards), or over
// the port env with a RunState of its own.
int run(RunState& state, std::span<const std::string> args);
int run(Env& env, std::span<const std::string> args);

}  // namespace kestrune

#endif  // KESTRUNE_RUN_RUN_H_
