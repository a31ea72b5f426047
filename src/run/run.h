// The run sequence: opening texts, the four phases in order (convert the
// new messages; fetch from the download folder; delete TMP_FILE; move the
// new files to the download folder), the finish text and the exit code.
#ifndef KESTRUNE_RUN_RUN_H_
#define KESTRUNE_RUN_RUN_H_

#include <span>
#include <string>

#include "platform/env.h"

namespace kestrune {

// Exit codes: 0 after a full run, 1 after a help request, 2 when the
// current folder cannot keep the archive attribute (nothing is touched).
inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_HELP = 1;
inline constexpr int EXIT_NO_MARKS = 2;

int run(Env& env, std::span<const std::string> args);

}  // namespace kestrune

#endif  // KESTRUNE_RUN_RUN_H_
