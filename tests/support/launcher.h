// Runs the built kestrune binary in a folder, with no standard input, to
// its end, and with a fault when asked: a file-size limit, a PATH of its
// own, an action at a chosen moment of the run (SIGKILL to the whole
// process group, the folder made read-only, a stop signal), standard
// descriptors closed, a console that is closed early or that is a file in
// the folder, another user; or several runs at once. The one way the tests
// start the program.
#ifndef KESTRUNE_TESTS_SUPPORT_LAUNCHER_H_
#define KESTRUNE_TESTS_SUPPORT_LAUNCHER_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::test_support {

using Micros = std::chrono::microseconds;

struct Launch {
  std::vector<std::string> args;  // after the program name
  // The program file to run, else the built binary.
  std::optional<std::string> binary;
  // RLIMIT_FSIZE, set in the child between fork and exec.
  std::optional<std::uint64_t> file_size_limit;
  // PATH for the program (and so for the decoders it starts).
  std::optional<std::string> path;
  // Done once fault_after has passed since the start, while the program
  // still runs; given the program's process group. It returns whether it
  // took effect, and is tried again (every 100 microseconds) until it does
  // or the program has ended.
  std::optional<Micros> fault_after;
  std::function<bool(pid_t)> fault;
  // Descriptors (0, 1 or 2) the program starts with closed.
  std::vector<int> closed_fds;
  // Standard output appended to this file (created when missing; relative
  // to the program's folder) instead of the pipe.
  std::optional<std::string> stdout_file;
  // Once this many bytes of standard output have come, the reading end of
  // its pipe is closed, as a reader like head does (the rest is lost).
  std::optional<std::size_t> stdout_read_limit;
  // The program runs as this user and group, with no other groups (the
  // test must be root). Unless binary is given, it runs a copy of the
  // built binary that every user can reach (the build folder may lie
  // where that user cannot enter).
  std::optional<std::pair<uid_t, gid_t>> run_as;
};

struct Outcome {
  std::string out;     // standard output, byte for byte
  std::string err;     // standard error
  int exit_code = -1;  // exit status, or 128 + signal
  bool killed = false;       // ended by SIGKILL
  bool fault_done = false;   // the fault took effect while the program ran
  Micros elapsed{0};         // from fork to the end of the program
};

// Runs the program to its end. When it could not be started (the folder,
// the user, the exec of the binary, ...), throws std::runtime_error naming
// the step and its reason: a failed launch is never an outcome of the
// program.
Outcome launch(const std::string& dir, const Launch& launch);

// One run of launch_together: its folder and how it is started (no
// fault_after or fault).
struct Start {
  std::string dir;
  Launch launch;
};

// Starts all runs at the same moment (each child waits for the others to
// be forked before it executes the program) and lets them run to their
// ends, side by side. Throws as launch does when one could not be started.
std::vector<Outcome> launch_together(const std::vector<Start>& starts);

// The fault of Launch::fault that kills the program and every process it
// started.
bool kill_group(pid_t group);

}  // namespace kestrune::test_support

#endif  // KESTRUNE_TESTS_SUPPORT_LAUNCHER_H_
