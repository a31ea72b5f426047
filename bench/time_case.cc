// time_case: one timed run of a benchmark case, with no shell.
//
//   time_case SRC RUN DST -- PROGRAM [ARGS...]
//
// Untimed: removes the folders RUN and DST, copies the folder SRC to RUN
// (the corpus afresh: a converted message is marked done and would be
// passed over), and flushes everything to disk. Timed: runs PROGRAM with
// ARGS (found on PATH, an argument vector, no shell) in RUN, its output
// thrown away. Prints "WALL USER SYSTEM" in seconds and exits with the
// program's exit status.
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
  std::fprintf(stderr, "usage: time_case SRC RUN DST -- PROGRAM [ARGS...]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[4], "--") != 0) usage();
  const fs::path src = argv[1], run = argv[2], dst = argv[3];
  std::error_code ec;
  fs::remove_all(run, ec);
  fs::remove_all(dst, ec);
  fs::copy(src, run, fs::copy_options::recursive, ec);
  if (ec) {
    std::fprintf(stderr, "time_case: cannot copy %s to %s: %s\n", argv[1], argv[2], ec.message().c_str());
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
    if (chdir(argv[2]) != 0) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execvp(argv[5], argv + 5);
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
