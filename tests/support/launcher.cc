#include "support/launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "support/temp_folder.h"

extern char** environ;

namespace kestrune::test_support {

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

std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> p;
  for (std::string& w : words) p.push_back(w.data());
  p.push_back(nullptr);
  return p;
}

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

// The built binary may lie where another user cannot reach it (a clone in
// a home folder of mode 0700): a run as another user starts a copy of it
// in a folder of its own under the tests' temporary folder, which every
// user may enter and run from. Made once per test program, removed at its
// end.
const std::string& binary_for_other_users() {
  static const TempFolder folder;
  static const std::string path = [] {
    namespace fs = std::filesystem;
    constexpr fs::perms EVERYONE_RUNS = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec;
    const std::string copy = folder / "kestrune";
    fs::copy_file(KESTRUNE_BINARY, copy);
    fs::permissions(copy, EVERYONE_RUNS);
    fs::permissions(folder.path(), EVERYONE_RUNS);
    return copy;
  }();
  return path;
}

// What the child was doing when the launch failed, sent up to the parent
// with its errno through a pipe that a successful exec closes.
enum class Step : int { STANDARD_FDS, FOLDER, STDOUT_FILE, FILE_SIZE_LIMIT, USER, EXEC };
struct LaunchFailure {
  Step step;
  int error;
};

// A started program: its pid, the reading ends of its output pipes and of
// the pipe on which a failed launch says why.
struct Child {
  pid_t pid = -1;
  int fds[2] = {-1, -1};  // standard output, standard error
  int report = -1;
  Micros start{0};
};

// The words of a run, ready before the fork (no allocation after it).
struct Prepared {
  std::string binary;
  std::vector<std::string> words;
  std::vector<char*> argv;
  std::vector<std::string> env_words;
  std::vector<char*> envp;
};

void prepare(const Launch& l, Prepared* p) {
  if (l.binary) p->binary = *l.binary;
  else if (l.run_as) p->binary = binary_for_other_users();
  else p->binary = KESTRUNE_BINARY;
  p->words = {"kestrune"};
  p->words.insert(p->words.end(), l.args.begin(), l.args.end());
  p->argv = pointers(p->words);
  p->env_words = child_environment(l.path);
  p->envp = pointers(p->env_words);
}

// In the child: tells the parent which step failed, and why, and ends.
[[noreturn]] void launch_failed(int report_fd, Step step, int code) {
  const LaunchFailure f{step, errno};
  const ssize_t sent = write(report_fd, &f, sizeof f);
  (void)sent;  // nothing more can be done about it here
  _exit(code);
}

// Forks and executes the program in dir. With go_fd >= 0 the child first
// waits until that pipe's writing ends are all closed (go_write: the
// parent's end, which the child closes).
Child start_child(const std::string& dir, const Launch& l, Prepared& p, int go_fd, int go_write) {
  int out_pipe[2], err_pipe[2], report_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(report_pipe, O_CLOEXEC) != 0)
    fail("pipe");
  Child c;
  c.start = now();
  c.pid = fork();
  if (c.pid < 0) fail("fork");
  if (c.pid == 0) {
    // Only async-signal-safe calls from here to exec.
    const int report = report_pipe[1];
    setpgid(0, 0);
    if (go_fd >= 0) {
      close(go_write);
      char byte;
      while (read(go_fd, &byte, 1) < 0 && errno == EINTR) {
      }
    }
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0)
      launch_failed(report, Step::STANDARD_FDS, 126);
    if (chdir(dir.c_str()) != 0) launch_failed(report, Step::FOLDER, 126);
    if (l.stdout_file) {
      const int fd = open(l.stdout_file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0) launch_failed(report, Step::STDOUT_FILE, 126);
    }
    for (int fd : l.closed_fds) close(fd);
    if (l.file_size_limit) {
      const rlimit limit{*l.file_size_limit, *l.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) launch_failed(report, Step::FILE_SIZE_LIMIT, 126);
    }
    if (l.run_as && (setgroups(0, nullptr) != 0 || setgid(l.run_as->second) != 0 || setuid(l.run_as->first) != 0))
      launch_failed(report, Step::USER, 126);
    execve(p.binary.c_str(), p.argv.data(), p.envp.data());
    launch_failed(report, Step::EXEC, 127);
  }
  setpgid(c.pid, c.pid);  // also here, so the group exists before any fault
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(report_pipe[1]);
  c.fds[0] = out_pipe[0];
  c.fds[1] = err_pipe[0];
  c.report = report_pipe[0];
  return c;
}

// After the child's end: why the launch failed before the program ran
// (the step and its reason), or "" when the program ran. Closes the pipe.
std::string launch_failure(Child& c, const std::string& dir, const Launch& l, const Prepared& p) {
  LaunchFailure f{};
  ssize_t n;
  while ((n = read(c.report, &f, sizeof f)) < 0 && errno == EINTR) {
  }
  close(c.report);
  c.report = -1;
  if (n != static_cast<ssize_t>(sizeof f)) return "";  // the exec closed the pipe: the program ran
  std::string step;
  switch (f.step) {
    case Step::STANDARD_FDS: step = "open /dev/null or dup2 of the standard descriptors"; break;
    case Step::FOLDER: step = "chdir " + dir; break;
    case Step::STDOUT_FILE: step = "open " + l.stdout_file.value_or(""); break;
    case Step::FILE_SIZE_LIMIT: step = "setrlimit RLIMIT_FSIZE"; break;
    case Step::USER:
      step = "switch to uid " + std::to_string(l.run_as->first) + ", gid " + std::to_string(l.run_as->second);
      break;
    case Step::EXEC: step = "execve " + p.binary; break;
  }
  if (l.run_as && f.step == Step::EXEC) step += " (as uid " + std::to_string(l.run_as->first) + ")";
  return "the program was not started in " + dir + ": " + step + ": " + std::strerror(f.error);
}

// A failed launch throws, so that its test fails with the launch's reason
// rather than taking the child's exit code for the program's doing.
void throw_if_failed(const std::string& failure) {
  if (!failure.empty()) throw std::runtime_error(failure);
}

// Reads what is there on fd into sink; closes fd (and sets it to -1) at
// its end, or once sink holds limit bytes.
void read_some(int& fd, std::string& sink, const std::optional<std::size_t>& limit) {
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) sink.append(buf, static_cast<std::size_t>(n));
  if (n == 0 || (n < 0 && errno != EINTR) || (limit && sink.size() >= *limit)) {
    close(fd);
    fd = -1;
  }
}

// Waits for the child's end, and for whatever else of its group is left
// (a decoder of a killed run), before anyone looks at the folder.
void finish(const Child& c, Outcome& o) {
  int status = 0;
  while (waitpid(c.pid, &status, 0) < 0)
    if (errno != EINTR) fail("waitpid");
  o.elapsed = now() - c.start;
  int other = 0;
  while (waitpid(-c.pid, &other, 0) > 0 || errno == EINTR) {
  }
  o.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

bool kill_group(pid_t group) { return kill(-group, SIGKILL) == 0; }

Outcome launch(const std::string& dir, const Launch& l) {
  become_subreaper();
  Prepared p;
  prepare(l, &p);
  Child c = start_child(dir, l, p, -1, -1);

  Outcome o;
  std::string* sinks[2] = {&o.out, &o.err};
  const std::optional<std::size_t> limits[2] = {l.stdout_read_limit, std::nullopt};
  bool fault_pending = l.fault_after.has_value() && l.fault;
  Micros fault_at = c.start + l.fault_after.value_or(Micros(0));
  // Also with both pipes closed early (the program started without them),
  // for as long as a fault is pending and the program runs.
  while (c.fds[0] >= 0 || c.fds[1] >= 0 || (fault_pending && still_running(c.pid))) {
    if (fault_pending && now() >= fault_at) {
      if (!still_running(c.pid)) {
        fault_pending = false;
      } else if (l.fault(c.pid)) {
        fault_pending = false;
        o.fault_done = true;
      } else {
        fault_at = now() + RETRY_EVERY;
      }
    }
    if (c.fds[0] < 0 && c.fds[1] < 0 && !fault_pending) break;  // nothing more to read or do
    pollfd fds[2] = {{c.fds[0], POLLIN, 0}, {c.fds[1], POLLIN, 0}};
    const timespec wait = as_timespec(fault_at - now());
    const int r = ppoll(fds, 2, fault_pending ? &wait : nullptr, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail("ppoll");
    }
    for (int i = 0; i < 2; ++i)
      if (c.fds[i] >= 0 && fds[i].revents != 0) read_some(c.fds[i], *sinks[i], limits[i]);
  }
  finish(c, o);
  throw_if_failed(launch_failure(c, dir, l, p));
  return o;
}

std::vector<Outcome> launch_together(const std::vector<Start>& starts) {
  become_subreaper();
  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) fail("pipe");
  std::vector<Prepared> prepared(starts.size());
  std::vector<Child> children;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    prepare(starts[i].launch, &prepared[i]);
    children.push_back(start_child(starts[i].dir, starts[i].launch, prepared[i], go[0], go[1]));
  }
  close(go[0]);
  close(go[1]);  // all forked: off they go

  std::vector<Outcome> outcomes(starts.size());
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::pair<std::size_t, int>> which;
    for (std::size_t i = 0; i < children.size(); ++i)
      for (int k = 0; k < 2; ++k)
        if (children[i].fds[k] >= 0) {
          fds.push_back({children[i].fds[k], POLLIN, 0});
          which.emplace_back(i, k);
        }
    if (fds.empty()) break;
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    for (std::size_t j = 0; j < fds.size(); ++j) {
      if (fds[j].revents == 0) continue;
      const auto [i, k] = which[j];
      std::string& sink = k == 0 ? outcomes[i].out : outcomes[i].err;
      read_some(children[i].fds[k], sink, k == 0 ? starts[i].launch.stdout_read_limit : std::nullopt);
    }
  }
  for (std::size_t i = 0; i < children.size(); ++i) finish(children[i], outcomes[i]);
  std::string failure;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const std::string why = launch_failure(children[i], starts[i].dir, starts[i].launch, prepared[i]);
    if (failure.empty()) failure = why;
  }
  throw_if_failed(failure);
  return outcomes;
}

}  // namespace kestrune::test_support
