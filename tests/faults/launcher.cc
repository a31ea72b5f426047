/*
 * Starts the program in a process group of its own, collects what it prints and strikes it with a
 * fault at a set moment. launch() prepares arguments and environment, forks, and then runs one
 * ppoll loop that both drains the two pipes and times the fault, so a full pipe cannot stall the
 * program while the fault is awaited. Once both pipes have closed it reaps the program, then the
 * rest of its group, and turns the wait status into the Outcome.
 */
#include "faults/launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

extern char** environ;

namespace kestrune::faults {

namespace {

constexpr Micros RETRY_EVERY{100};

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

Micros now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return Micros(static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
}

// A moment already past gives a zero wait, since ppoll refuses negative times; 1500000
// microseconds become 1 s and 500000000 ns.
timespec as_timespec(Micros d) {
  if (d.count() < 0) d = Micros(0);
  return timespec{static_cast<time_t>(d.count() / 1000000), static_cast<long>(d.count() % 1000000) * 1000};
}

// The environment for the child, PATH replaced when asked.
std::vector<std::string> child_environment(const std::optional<std::string>& path) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (path && std::strncmp(*e, "PATH=", 5) == 0) continue;
    env.emplace_back(*e);
  }
  if (path) env.push_back("PATH=" + *path);
  return env;
}

// The pointers lead into the strings themselves, so words must outlive the result and stay
// unchanged. The closing null ends the list for execve.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> p;
  for (std::string& w : words) p.push_back(w.data());
  p.push_back(nullptr);
  return p;
}

// WNOWAIT leaves an ended child unreaped, so launch() can still fetch its status and its pid is
// not reused meanwhile.
bool still_running(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Orphans of a killed run (a decoder it had started) come to this process,
// so that they can be waited for before the folder is looked at.
void become_subreaper() {
  static const bool done = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)done;
}

}  // namespace

// The minus sign addresses the whole group; if no such group exists, kill fails and launch() may
// try again.
bool kill_group(pid_t group) { return kill(-group, SIGKILL) == 0; }

Outcome launch(const std::string& dir, const Launch& l) {
  become_subreaper();
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) fail("pipe");
  std::vector<std::string> words{"kestrune"};
  words.insert(words.end(), l.args.begin(), l.args.end());
  // Built before the fork, because the child must not allocate memory.
  std::vector<char*> argv = pointers(words);
  std::vector<std::string> env_words = child_environment(l.path);
  std::vector<char*> envp = pointers(env_words);

  const Micros start = now();
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    setpgid(0, 0);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0) _exit(126);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (l.file_size_limit) {
      const rlimit limit{*l.file_size_limit, *l.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    execve(KESTRUNE_BINARY, argv.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so the group exists before any fault
  // While the parent held a write end, read would never report the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);

  Outcome o;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&o.out, &o.err};
  int open_pipes = 2;
  bool fault_pending = l.fault_after.has_value() && l.fault;
  Micros fault_at = start + l.fault_after.value_or(Micros(0));
  char buf[4096];
  while (open_pipes > 0) {
    if (fault_pending && now() >= fault_at) {
      if (!still_running(pid)) {
        fault_pending = false;
      } else if (l.fault(pid)) {
        fault_pending = false;
        o.fault_done = true;
      } else {
        fault_at = now() + RETRY_EVERY;
      }
    }
    const timespec wait = as_timespec(fault_at - now());
    const int r = ppoll(fds, 2, fault_pending ? &wait : nullptr, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail("ppoll");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // ppoll skips a negative descriptor, so the other pipe keeps its slot.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) fail("waitpid");
  o.elapsed = now() - start;
  // Whatever else of the group is left (a decoder of a killed run) is gone
  // before anyone looks at the folder.
  int other = 0;
  // Ends with ECHILD, once no child of the group is left to reap.
  while (waitpid(-pid, &other, 0) > 0 || errno == EINTR) {
  }
  o.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  // A death by SIGKILL, signal 9, gives 137.
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

}  // namespace kestrune::faults
