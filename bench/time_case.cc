// time_case: one timed run of a benchmark case, with no shell.
//
//   time_case SRC RUN DST -- PROGRAM [ARGS...]
//   time_case --in RUN -- PROGRAM [ARGS...]
//
// Untimed: removes the folders RUN and DST, copies the folder SRC to RUN
// (the corpus afresh: a converted message is marked done and would be
// passed over), and flushes everything to disk. With --in, RUN is taken
// as it is (a folder of done messages, which a run leaves as it found
// it), and only flushed. Timed: runs PROGRAM with ARGS (found on PATH, an
// argument vector, no shell) in RUN, its output thrown away. Prints
// "WALL USER SYSTEM" in seconds and exits with the program's exit status.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: time_case SRC RUN DST -- PROGRAM [ARGS...]\n"
               "       time_case --in RUN -- PROGRAM [ARGS...]\n");
  std::exit(2);
}

// Removes RUN and DST and copies SRC to RUN; false (after a message) when
// the copy fails.
bool fresh_copy(const char* src, const char* run, const char* dst) {
  std::error_code ec;
  fs::remove_all(run, ec);
  fs::remove_all(dst, ec);
  fs::copy(src, run, fs::copy_options::recursive, ec);
  if (!ec) return true;
  std::fprintf(stderr, "time_case: cannot copy %s to %s: %s\n", src, run, ec.message().c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool in_place = argc >= 5 && std::strcmp(argv[1], "--in") == 0;
  const int program = in_place ? 4 : 5;  // where PROGRAM stands in argv
  if (argc < program + 1 || std::strcmp(argv[program - 1], "--") != 0) usage();
  const char* run = argv[2];
  if (!in_place && !fresh_copy(argv[1], run, argv[3])) return 2;
  sync();

  const double start = now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("time_case: fork");
    return 2;
  }
  if (pid == 0) {
    if (chdir(run) != 0) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execvp(argv[program], argv + program);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    std::perror("time_case: wait4");
    return 2;
  }
  const double wall = now() - start;
  std::printf("%.6f %.6f %.6f\n", wall, seconds(usage.ru_utime), seconds(usage.ru_stime));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
