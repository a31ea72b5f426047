// The run sequence: opening texts, the four phases in order (convert the
// new messages; fetch from the download folder; delete TMP_FILE; move the
// new files to the download folder), the finish text and the exit code.
#ifndef KESTRUNE_RUN_RUN_H_
#define KESTRUNE_RUN_RUN_H_

#include <span>
#include <string>

#include "platform/env.h"

namespace kestrune {

// Exit codes: 0 after a full run with nothing left undone (and after the
// version line), 1 after a help request, 2 when the run was refused before
// any file was touched (an unknown "--" option, a current folder that
// cannot keep the archive attribute, a download folder that cannot be
// used), 3 after a full run that left something undone because of an error
// (a line told through Env::print_error).
inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_HELP = 1;
inline constexpr int EXIT_REFUSED = 2;
inline constexpr int EXIT_NO_MARKS = EXIT_REFUSED;
inline constexpr int EXIT_UNDONE = 3;

int run(Env& env, std::span<const std::string> args);

}  // namespace kestrune

#endif  // KESTRUNE_RUN_RUN_H_
