// The commands beside the run, each with its own plain text on standard
// output (not the console of a run) and errors on standard error as one
// line each, "kestrune: NAME REASON". Exit codes are the run's (run/run.h):
// EXIT_DONE, EXIT_REFUSED for a folder refused, EXIT_UNDONE when a line
// was a counted failure.
//
// kestrune --undo NAME...: under the folder's lock, each message gets back
// the bytes it had before its conversion, from the store of originals
// (marks/originals.h), and is new again, so that the next run converts it.
// Only when its done (or waiting) record still names its bytes and names a
// kept original, and the store's entry holds exactly those bytes. Replaced
// as the write-back does: a hidden temporary with the message's owner,
// mode and extended attributes (not the program's own records), flushed,
// renamed over it, the folder flushed; its index entry is dropped. Nothing
// else is touched and no conversion runs. Standard output, per message:
//   "NAME: restored\n"
// Standard error, per message left untouched (counted):
//   "kestrune: NAME not restored: REASON"
//
// kestrune --status: nothing written (read-only done-marks, no lock file,
// no index brought up to date). One line per message of the folder, in
// byte order of names:
//   "NAME: new" | "NAME: new, changed since its conversion" | "NAME: done"
//   | "NAME: waiting for ATTACHMENT", with ", original kept" after done or
//   waiting when the store holds the original the record names, or
//   ", its kept original is missing" when it does not;
// then "MESSAGES messages: N new, D done, W waiting" and "store of
// originals: K files, B bytes".
//
// kestrune --dry-run [w|d] [-dDIR]: what a run with those arguments would
// do, nothing written (no byte, mark, index, attribute, time, log,
// temporary or lock file) and no decoder run. The messages are found by
// the run's own folder search and converted by the run's own conversion
// into a sink that drops the bytes. One line per message the run would
// take up, in the run's order:
//   "NAME: would be converted in CODING coding, DETAILS" with DETAILS
//     "Internet header removed" or "no Internet header", then
//     ", its attachment ATTACHMENT decoded by munpack|uudecode"
//     (ATTACHMENT "without a name" where the message names none), or
//     ", waiting for ATTACHMENT" / ", naming ATTACHMENT, which is here";
//   "NAME: waiting for ATTACHMENT" | "NAME: ATTACHMENT has arrived, would
//     be marked done";
//   "NAME: would be left as it came: WHY" (its attributes refuse the
//     replace, it cannot be read, or its decoder is not on PATH: "munpack
//     not found (install the package mpack)", as the run says it; a
//     decoder that would fail is not foreseen, none being run);
// and, with a download folder, one line per file the move would carry:
//   "NAME: would be moved to DIR".
#ifndef KESTRUNE_RUN_MODES_H_
#define KESTRUNE_RUN_MODES_H_

#include <cstdint>
#include <span>
#include <string>

#include "commands/run_state.h"
#include "convert/settings.h"

namespace kestrune {

int undo_messages(RunState& run, std::span<const std::string> names);
int show_status(RunState& run);
int dry_run(RunState& run, const Settings& settings);

// The retention of the store of originals, at the start of a run under
// the folder's lock: entries that no record of a file in the folder names
// go once they are DROP_AFTER_SECONDS old, looked at once a day at most
// (marks/originals.h). now: the clock, in seconds since the epoch.
void prune_originals(RunState& run, std::int64_t now);

}  // namespace kestrune

#endif  // KESTRUNE_RUN_MODES_H_
