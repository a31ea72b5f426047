// Runs the built kestrune binary in a folder with a fault: a file-size
// limit, a PATH of its own, or an action at a chosen moment of the run
// (SIGKILL to the whole process group, the folder made read-only).
#ifndef KESTRUNE_TESTS_FAULTS_LAUNCHER_H_
#define KESTRUNE_TESTS_FAULTS_LAUNCHER_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::faults {

using Micros = std::chrono::microseconds;

struct Launch {
  std::vector<std::string> args;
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
};

struct Outcome {
  std::string out;     // standard output, byte for byte
  std::string err;     // standard error
  int exit_code = -1;  // exit status, or 128 + signal
  bool killed = false;       // ended by SIGKILL
  bool fault_done = false;   // the fault took effect while the program ran
  Micros elapsed{0};         // from fork to the end of the program
};

Outcome launch(const std::string& dir, const Launch& launch);

// The fault of Launch::fault that kills the program and every process it
// started.
bool kill_group(pid_t group);

}  // namespace kestrune::faults

#endif  // KESTRUNE_TESTS_FAULTS_LAUNCHER_H_
