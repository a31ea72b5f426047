// time_case: one timed run of a benchmark case, with no shell.
//
//   time_case [--stdout FILE] SRC RUN DST -- PROGRAM [ARGS...]
//   time_case [--stdout FILE] --in RUN -- PROGRAM [ARGS...]
//
// Untimed: removes the folders RUN and DST, copies the folder SRC to RUN
// (the corpus afresh: a converted message is marked done and would be
// passed over), and flushes everything to disk. With --in, RUN is taken
// as it is (a folder of done messages, which a run leaves as it found
// it, or one that a run rewrites with the same bytes), and only flushed.
// Timed: runs PROGRAM with ARGS (found on PATH, an argument vector, no
// shell) in RUN, its output thrown away, or its standard output appended
// to FILE with --stdout (so that what the run did can be checked). Prints
// "WALL USER SYSTEM" in seconds and exits with the program's exit status.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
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
               "usage: time_case [--stdout FILE] SRC RUN DST -- PROGRAM [ARGS...]\n"
               "       time_case [--stdout FILE] --in RUN -- PROGRAM [ARGS...]\n");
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
  const char* out = "/dev/null";
  int first = 1;  // the first word after the options
  if (argc > 2 && std::strcmp(argv[1], "--stdout") == 0) {
    out = argv[2];
    first = 3;
  }
  const bool in_place = argc > first && std::strcmp(argv[first], "--in") == 0;
  const int program = first + (in_place ? 3 : 4);  // where PROGRAM stands in argv
  if (argc < program + 1 || std::strcmp(argv[program - 1], "--") != 0) usage();
  const char* run = argv[first + 1];
  if (!in_place && !fresh_copy(argv[first], run, argv[first + 2])) return 2;
  const int out_fd = open(out, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out_fd < 0) {
    std::fprintf(stderr, "time_case: cannot open %s: %s\n", out, std::strerror(errno));
    return 2;
  }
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
    if (null < 0 || dup2(out_fd, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) _exit(126);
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
