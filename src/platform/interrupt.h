// Stop signals. SIGINT, SIGTERM and SIGHUP do not end the program where
// they find it: the handler only notes the signal, and the run polls
// interrupted() at its safe points (between messages, between the files
// of the download exchange, after a decoder has ended; never inside a
// write-back), removes its temporaries there and ends with exit code
// 128 + the signal's number. A blocking wait (for a folder lock, for a
// child process) is cut short by the signal and returns EINTR.
//
// SIGPIPE is ignored: a console that is closed early (kestrune | head)
// makes writes to it fail, harmlessly, instead of killing the run half-way.
// Programs the run starts get SIGPIPE back at its default.
#ifndef KESTRUNE_PLATFORM_INTERRUPT_H_
#define KESTRUNE_PLATFORM_INTERRUPT_H_

#include <signal.h>

#include <array>
#include <string>

namespace kestrune {

// The signals whose handling install_stop_signals changes: the stop
// signals, noted by a handler, and SIGPIPE, ignored. A program the run
// starts gets each of them at its default, and none of them blocked.
inline constexpr std::array<int, 3> STOP_SIGNALS = {SIGINT, SIGTERM, SIGHUP};
inline constexpr std::array<int, 4> CHANGED_SIGNALS = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Installs the handlers and ignores SIGPIPE. Once, at the start of main.
void install_stop_signals();

// Whether a stop signal has come since the start.
bool interrupted();
// The first stop signal that came, 0 when none did.
int interrupt_signal();

// "SIGINT", "SIGTERM", "SIGHUP"; "signal N" for any other.
std::string signal_name(int sig);

}  // namespace kestrune

#endif  // KESTRUNE_PLATFORM_INTERRUPT_H_
