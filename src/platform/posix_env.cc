// The real Env: POSIX calls, on Linux.
//
// A program is started in a process group of its own, so that a decoder
// that outruns its time limit is killed together with whatever it
// started: found on PATH, by a child of this process's own that sets only
// what the start needs (start_program), else by posix_spawnp, which
// searches PATH itself. Every step of setting up the start is checked,
// and when one fails the program is not started.
//
// Symbolic links are never followed in the last component of a path that is
// opened, created or removed, or whose attributes are read or written: opens
// use O_NOFOLLOW, attributes are read and written with the l*xattr calls,
// and kinds come from lstat.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sched.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/content_hash.h"
#include "platform/env.h"
#include "platform/interrupt.h"

extern char** environ;

namespace kestrune {

namespace {

// This process's environment with the entries of extra in place of those
// of the same name.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || name_of(x) == name_of(entry);
    if (!replaced) out.emplace_back(entry);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}


// How often a running program is looked at: first soon (most decoders end
// within milliseconds), then at most every POLL_MAX_NS.
constexpr long POLL_FIRST_NS = 1'000'000;
constexpr long POLL_MAX_NS = 50'000'000;
constexpr mode_t NEW_FILE_MODE = 0666;  // less the umask
constexpr mode_t NEW_DIR_MODE = 0700;

// The failure err of a system call, with what was being done to which
// file as its context: "what path", or "what path to to" for a rename or
// a link. The arguments are views, so that nothing is allocated (and errno
// changed) before errno is read at a call.
Status os_error(int err, std::string_view what, std::string_view path, std::string_view to = {}) {
  std::string context(what);
  context.append(" ").append(path);
  if (!to.empty()) context.append(" to ").append(to);
  return Status::from_errno("", err, std::move(context));
}

// With O_NOFOLLOW, ELOOP means that a link stands at the path.
Status open_error(int err, std::string_view path) {
  const Status s = os_error(err, "open", path);
  return err == ELOOP ? s.retold("a symbolic link stands there") : s;
}

Status not_regular(std::string_view path) { return Status::error("not a regular file", "open " + std::string(path)); }

FileStamp stamp_of(const struct stat& st) {
  FileStamp s;
  s.kind = S_ISREG(st.st_mode)   ? FileKind::REGULAR
           : S_ISDIR(st.st_mode) ? FileKind::DIRECTORY
           : S_ISLNK(st.st_mode) ? FileKind::SYMLINK
                                 : FileKind::OTHER;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  s.mtime_nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return s;
}

Status fd_stamp(int fd, FileStamp* stamp, std::string_view path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return os_error(errno, "look at", path);
  *stamp = stamp_of(st);
  return Status();
}

// The file system's attributes (chattr) of the open file or folder fd.
Status fd_entry_flags(int fd, std::string_view path, EntryFlags* flags) {
  *flags = EntryFlags{};
  int bits = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &bits) != 0) {
    const int err = errno;
    // A file system without such attributes keeps none.
    if (err == ENOTTY || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL) return Status();
    return os_error(err, "look at the attributes of", path);
  }
  flags->immutable = (bits & FS_IMMUTABLE_FL) != 0;
  flags->append_only = (bits & FS_APPEND_FL) != 0;
  return Status();
}

// Extended attributes that a file written to replace another takes over
// from it: all but those whose names begin with left_out (the caller's own
// records, which describe the old file) and the security label, which the
// system gives each new file itself.
constexpr std::string_view SECURITY_LABEL = "security.selinux";

bool carried_over(std::string_view name, std::string_view left_out) {
  return !(!left_out.empty() && name.starts_with(left_out)) && name != SECURITY_LABEL;
}

// The names that list (llistxattr or flistxattr) gives; none where the
// file system keeps no extended attributes.
template <typename Lister>
Status xattr_names(Lister list, std::string_view path, std::vector<std::string>* names) {
  names->clear();
  // Most files have few or no attributes: one call into a buffer of this
  // size tells, and only a longer list asks for its size first.
  constexpr std::size_t FIRST_TRY = 1024;
  std::vector<char> buf(FIRST_TRY);
  for (bool first = true;; first = false) {
    if (!first) {
      const ssize_t size = list(nullptr, 0);
      if (size < 0) return (errno == ENOTSUP) ? Status() : os_error(errno, "list the extended attributes of", path);
      buf.resize(static_cast<std::size_t>(size) + 1);
    }
    const ssize_t n = list(buf.data(), buf.size());
    if (n < 0 && errno == ERANGE) continue;  // grew in between
    if (n < 0) return (errno == ENOTSUP) ? Status() : os_error(errno, "list the extended attributes of", path);
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      const std::string name(buf.data() + at);
      at += name.size() + 1;
      if (!name.empty()) names->push_back(name);
    }
    return Status();
  }
}

Status xattr_value(const std::string& path, const std::string& name, std::vector<char>* value) {
  const auto failed = [&](int err) { return os_error(err, "read the extended attribute " + name + " of", path); };
  for (;;) {
    const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return failed(errno);
    value->resize(static_cast<std::size_t>(size));
    const ssize_t n = ::lgetxattr(path.c_str(), name.c_str(), value->data(), value->size());
    if (n < 0 && errno == ERANGE) continue;
    if (n < 0) return failed(errno);
    value->resize(static_cast<std::size_t>(n));
    return Status();
  }
}

// Opens path without following a link and without blocking (a fifo), and
// keeps the descriptor only when a regular file stands there; *opened,
// when given, receives the look at it that told.
Status open_regular(const std::string& path, int flags, int* fd, struct stat* opened = nullptr) {
  *fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, NEW_FILE_MODE);
  if (*fd < 0) return open_error(errno, path);
  struct stat own;
  struct stat& st = opened != nullptr ? *opened : own;
  Status s;
  // F_SETFL sets the status flags alone (O_APPEND among them) and ignores
  // the access mode and the creation flags: flags as given is the set
  // without O_NONBLOCK, with no F_GETFL first.
  if (::fstat(*fd, &st) != 0) s = os_error(errno, "open", path);
  else if (S_ISDIR(st.st_mode)) s = os_error(EISDIR, "open", path);
  else if (!S_ISREG(st.st_mode)) s = not_regular(path);
  else if (::fcntl(*fd, F_SETFL, flags) != 0)
    s = os_error(errno, "open", path);
  if (!s.ok()) {
    ::close(*fd);
    *fd = -1;
  }
  return s;
}

class PosixSequentialFile final : public SequentialFile {
 public:
  PosixSequentialFile(std::string path, int fd, const FileStamp& opened)
      : path_(std::move(path)), fd_(fd), opened_(opened) {}
  ~PosixSequentialFile() override { ::close(fd_); }
  PosixSequentialFile(const PosixSequentialFile&) = delete;
  PosixSequentialFile& operator=(const PosixSequentialFile&) = delete;

  Status read(std::span<std::uint8_t> buf, std::size_t* got) override {
    *got = 0;
    while (*got < buf.size()) {
      const ssize_t n = ::read(fd_, buf.data() + *got, buf.size() - *got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error(errno, "read", path_);
      }
      if (n == 0) break;
      *got += static_cast<std::size_t>(n);
    }
    return Status();
  }

  Status stamp(FileStamp* stamp) override { return fd_stamp(fd_, stamp, path_); }
  Status opened_stamp(FileStamp* stamp) override {
    *stamp = opened_;
    return Status();
  }
  Status entry_flags(EntryFlags* flags) override { return fd_entry_flags(fd_, path_, flags); }

 private:
  std::string path_;
  int fd_;
  FileStamp opened_;  // the look that open_regular took
};

class PosixWritableFile final : public WritableFile {
 public:
  // hashing: the file is new and empty, so the hash of what is appended
  // is the hash of the whole file.
  PosixWritableFile(std::string path, int fd, bool hashing) : path_(std::move(path)), fd_(fd) {
    if (hashing) hasher_ = std::make_unique<ContentHasher>();
  }
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixWritableFile(const PosixWritableFile&) = delete;
  PosixWritableFile& operator=(const PosixWritableFile&) = delete;

  Status append(std::span<const std::uint8_t> bytes) override {
    if (fd_ < 0) return os_error(EBADF, "write", path_);
    looked_.reset();
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        hasher_.reset();  // part of the bytes may be in the file
        return os_error(errno, "write", path_);
      }
      if (hasher_) hasher_->update(bytes.first(static_cast<std::size_t>(n)));
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return Status();
  }

  bool written_hash(ContentHash* hash) override {
    if (!hasher_) return false;
    *hash = hasher_->digest();
    return true;
  }

  Status sync() override {
    if (fd_ < 0) return os_error(EBADF, "sync", path_);
    if (::fsync(fd_) != 0) return os_error(errno, "sync", path_);
    return Status();
  }

  Status keep_mode_of(const std::string& path) override {
    if (fd_ < 0) return os_error(EBADF, "give the mode of " + path + " to", path_);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Status();
    return give_mode(path, st, nullptr);
  }

  Status keep_owner_of(const std::string& path) override {
    if (fd_ < 0) return os_error(EBADF, "give the owner of " + path + " to", path_);
    struct stat want;
    if (::lstat(path.c_str(), &want) != 0 || !S_ISREG(want.st_mode)) return Status();
    struct stat have;
    return give_owner(path, want, &have);
  }

  Status keep_xattrs_of(const std::string& path, std::string_view left_out) override {
    if (fd_ < 0) return os_error(EBADF, "give the extended attributes of " + path + " to", path_);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Status();
    return give_xattrs(path, left_out);
  }

  // One look at path for the three, and no chmod where the file has the
  // bits already (the usual case: made with the umask the message was).
  Status keep_all_of(const std::string& path, std::string_view left_out, KeepStep* failed) override {
    *failed = KeepStep::OWNER;
    if (fd_ < 0) return os_error(EBADF, "give the owner of " + path + " to", path_);
    struct stat want;
    if (::lstat(path.c_str(), &want) != 0 || !S_ISREG(want.st_mode)) return Status();
    struct stat have;
    if (Status s = give_owner(path, want, &have); !s.ok()) return s;
    *failed = KeepStep::MODE;
    if (Status s = give_mode(path, want, &have); !s.ok()) return s;
    *failed = KeepStep::XATTRS;
    return give_xattrs(path, left_out);
  }
  Status stamp(FileStamp* stamp) override {
    if (fd_ < 0) return os_error(EBADF, "look at", path_);
    if (looked_) {
      *stamp = *looked_;
      return Status();
    }
    return fd_stamp(fd_, stamp, path_);
  }

  Status write_xattr(const std::string& name, std::string_view value) override {
    if (fd_ < 0) return os_error(EBADF, "write the extended attribute " + name + " of", path_);
    if (::fsetxattr(fd_, name.c_str(), value.data(), value.size(), 0) != 0)
      return os_error(errno, "write the extended attribute " + name + " of", path_);
    return Status();
  }

  Status close() override {
    if (fd_ < 0) return Status();
    const int r = ::close(fd_);
    fd_ = -1;
    // After EINTR the descriptor is gone on Linux; the bytes were handed over.
    if (r != 0 && errno != EINTR) return os_error(errno, "close", path_);
    return Status();
  }

 private:
  // The permission bits of want (the regular file at path), set-id bits
  // left out; have, when given, is this file as it stood before, and no
  // chmod is made where it has them already.
  Status give_mode(const std::string& path, const struct stat& want, const struct stat* have) {
    const mode_t bits = want.st_mode & 0777;
    if (have != nullptr && (have->st_mode & 07777) == bits) return Status();
    if (::fchmod(fd_, bits) != 0) {
      const int err = errno;
      return os_error(err, "give the mode of " + path + " to", path_);
    }
    return Status();
  }

  // The owner and group of want (the regular file at path); *have receives
  // this file as it stood before.
  Status give_owner(const std::string& path, const struct stat& want, struct stat* have) {
    if (::fstat(fd_, have) != 0) return os_error(errno, "look at", path_);
    looked_ = stamp_of(*have);
    if (have->st_uid == want.st_uid && have->st_gid == want.st_gid) return Status();
    if (::fchown(fd_, want.st_uid, want.st_gid) == 0) return Status();
    const int err = errno;
    const std::string whose = have->st_uid != want.st_uid
                                  ? "its owner (uid " + std::to_string(want.st_uid) + ")"
                                  : "its group (gid " + std::to_string(want.st_gid) + ")";
    return Status::from_errno(whose + " cannot be kept", err, "give the owner of " + path + " to " + path_);
  }

  Status give_xattrs(const std::string& path, std::string_view left_out) {
    const auto cannot = [](const std::string& name, const Status& why) {
      return why.within("its extended attribute " + name + " cannot be kept");
    };
    std::vector<std::string> want, have;
    Status s = xattr_names([&](char* b, std::size_t n) { return ::llistxattr(path.c_str(), b, n); }, path, &want);
    if (!s.ok()) return s.within("its extended attributes cannot be read");
    s = xattr_names([&](char* b, std::size_t n) { return ::flistxattr(fd_, b, n); }, path_, &have);
    if (!s.ok()) return s;
    // What the new file got on its own (a folder's default ACL) and the
    // old one did not have.
    for (const std::string& name : have) {
      if (!carried_over(name, left_out) || std::find(want.begin(), want.end(), name) != want.end()) continue;
      if (::fremovexattr(fd_, name.c_str()) != 0 && errno != ENODATA) {
        const int err = errno;
        return cannot(name, os_error(err, "remove the extended attribute " + name + " of", path_));
      }
    }
    std::vector<char> value;
    for (const std::string& name : want) {
      if (!carried_over(name, left_out)) continue;
      s = xattr_value(path, name, &value);
      if (!s.ok()) return cannot(name, s);
      if (::fsetxattr(fd_, name.c_str(), value.data(), value.size(), 0) != 0) {
        const int err = errno;
        return cannot(name, os_error(err, "set the extended attribute " + name + " of", path_));
      }
    }
    return Status();
  }

  std::string path_;
  int fd_;
  std::unique_ptr<ContentHasher> hasher_;
  // The stamp of the last look at the file since its last append, which
  // stamp() gives with no second look: what changes a stamp (the size, the
  // modification time) is changed by an append alone; the owner, the mode
  // and the attributes this object gives the file change its inode's
  // change time, which no stamp holds.
  std::optional<FileStamp> looked_;
};

Status start_error(const ProcessSpec& proc, int err) {
  const std::string& program = proc.argv[0];
  if (err == ENOENT && !proc.cwd.empty()) {
    struct stat st;
    if (::stat(proc.cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return Status::from_errno("cannot enter " + proc.cwd, ENOENT, "start " + program + " in " + proc.cwd);
  }
  const Status s = Status::from_errno("cannot start " + program, err, "start " + program);
  if (err == ENOENT && program.find('/') == std::string::npos) return s.retold(program + " not found on PATH");
  return s;
}

Status wait_error(int err, const ProcessSpec& proc) {
  return Status::from_errno("cannot wait for " + proc.argv[0], err, "wait for " + proc.argv[0]);
}

// The file actions and attributes of one posix_spawnp, each step checked;
// the descriptors are the program's standard output and error when >= 0.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_made = false;
  bool attr_made = false;
  int out_fd = -1;
  int err_fd = -1;

  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() { release(); }

  Status prepare(const ProcessSpec& proc) {
    auto step = [&](int r, const char* what) {
      return r == 0 ? Status() : Status::from_errno(what, r, "start " + proc.argv[0]);
    };
    Status s = step(posix_spawn_file_actions_init(&actions), "file actions");
    if (!s.ok()) return s;
    actions_made = true;
    if (!proc.cwd.empty())
      s = step(posix_spawn_file_actions_addchdir_np(&actions, proc.cwd.c_str()), "change of folder");
    if (s.ok()) s = step(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0), "standard input");
    if (s.ok() && out_fd >= 0) s = step(posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO), "standard output");
    if (s.ok() && err_fd >= 0) s = step(posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO), "standard error");
    if (!s.ok()) return s;
    s = step(posix_spawnattr_init(&attr), "spawn attributes");
    if (!s.ok()) return s;
    attr_made = true;
    // A group of its own (its id is the child's pid), so that a kill
    // reaches whatever the program started. This process ignores SIGPIPE
    // and handles the stop signals (platform/interrupt.h); the program
    // gets the usual defaults back, none of them blocked.
    s = step(posix_spawnattr_setpgroup(&attr, 0), "process group");
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (const int sig : CHANGED_SIGNALS) {
      sigaddset(&defaults, sig);
      sigdelset(&mask, sig);
    }
    if (s.ok()) s = step(posix_spawnattr_setsigdefault(&attr, &defaults), "signal defaults");
    if (s.ok()) s = step(posix_spawnattr_setsigmask(&attr, &mask), "signal mask");
    if (s.ok())
      s = step(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
               "process group");
    return s;
  }

  void release() {
    if (actions_made) posix_spawn_file_actions_destroy(&actions);
    if (attr_made) posix_spawnattr_destroy(&attr);
    actions_made = attr_made = false;
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    out_fd = err_fd = -1;
  }
};

// The exit status of a child whose start failed before the program ran,
// as posix_spawn's.
constexpr int START_FAILED = 127;
// The child's own stack until the program replaces it: it makes a few
// system calls and nothing more.
constexpr std::size_t CHILD_STACK_SIZE = 64 * 1024;

// What the child of start_program does, and where it says why it could
// not. Filled before the child runs: the child allocates nothing.
struct ChildStart {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;  // nullptr: stays in the current folder
  int out_fd = -1;            // standard output, -1: this process's
  int err_fd = -1;            // standard error, -1: this process's
  sigset_t mask{};            // the signal mask the program starts with
  int err = 0;                // set by the child: the errno of the step that failed
};

// The child, in this process's memory until the program replaces it, on
// a stack of its own: only calls that are safe between a fork and an exec.
// The signals this process changed are set back to their defaults first:
// a handler of this process must never run in the child, and the program
// gets SIGPIPE as usual. Then the steps posix_spawn takes for the same
// attributes and file actions, in its order. Not instrumented by the
// address sanitizer, whose bookkeeping is this process's: the child ends
// by the system call itself, not through _exit, which a sanitizer takes
// over for its exit checks.
__attribute__((no_sanitize_address)) int start_child(void* arg) {
  auto* c = static_cast<ChildStart*>(arg);
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  sigemptyset(&usual.sa_mask);
  bool ok = true;
  for (const int sig : CHANGED_SIGNALS) ok = ok && ::sigaction(sig, &usual, nullptr) == 0;
  ok = ok && ::setpgid(0, 0) == 0;
  ok = ok && (c->cwd == nullptr || ::chdir(c->cwd) == 0);
  if (ok) {
    ::close(STDIN_FILENO);
    const int in = ::open("/dev/null", O_RDONLY);
    ok = in >= 0 && (in == STDIN_FILENO || (::dup2(in, STDIN_FILENO) == STDIN_FILENO && ::close(in) == 0));
  }
  ok = ok && (c->out_fd < 0 || ::dup2(c->out_fd, STDOUT_FILENO) == STDOUT_FILENO);
  ok = ok && (c->err_fd < 0 || ::dup2(c->err_fd, STDERR_FILENO) == STDERR_FILENO);
  ok = ok && ::sigprocmask(SIG_SETMASK, &c->mask, nullptr) == 0;
  if (ok) ::execve(c->path, c->argv, c->envp);
  c->err = errno;
  ::syscall(SYS_exit_group, START_FAILED);
  return START_FAILED;
}

// Starts the program at path (found on PATH) as posix_spawn would with
// the process group, the folder, the standard descriptors and the signal
// defaults of SpawnSetup, but at a fraction of its cost: posix_spawn's
// child looks at every signal there is, some 120 system calls for each
// start, so that none of the parent's handlers stays in place; this
// process changes only CHANGED_SIGNALS, and only those are set. Every
// other signal keeps its handling, as posix_spawn leaves it: one this
// process ignores stays ignored. The program's signal mask is this
// process's less CHANGED_SIGNALS. Returns 0 with *pid set, or the errno of
// the step that failed (the child has then ended and is reaped).
int start_program(const std::string& path, const ProcessSpec& proc, int out_fd, int err_fd, char* const* argv,
                  char* const* envp, unsigned char* stack, pid_t* pid) {
  ChildStart c;
  c.path = path.c_str();
  c.argv = argv;
  c.envp = envp;
  c.cwd = proc.cwd.empty() ? nullptr : proc.cwd.c_str();
  c.out_fd = out_fd;
  c.err_fd = err_fd;
  // Until the child runs the program, no signal reaches it: a handler of
  // this process would run in the child, in this process's memory.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  c.mask = old;
  for (const int sig : CHANGED_SIGNALS) sigdelset(&c.mask, sig);
  // The parent waits until the child has run the program or ended.
  const pid_t child = ::clone(start_child, stack + CHILD_STACK_SIZE, CLONE_VM | CLONE_VFORK | SIGCHLD, &c);
  const int clone_err = child < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (child < 0) return clone_err;
  if (c.err != 0) {
    int ignored = 0;
    while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {}
    return c.err;
  }
  *pid = child;
  return 0;
}

std::int64_t now_ms() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// Waits for the program to end, looking at it again and again so that the
// wait can end at the time limit; then the whole group is killed.
Status wait_for(pid_t pid, const ProcessSpec& proc, int* exit_code) {
  const std::int64_t deadline = proc.time_limit_ms > 0 ? now_ms() + proc.time_limit_ms : 0;
  long pause_ns = POLL_FIRST_NS;
  // Where the system has it, a descriptor that becomes readable when the
  // program ends; else the wait looks again after growing pauses.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  struct PidfdCloser {
    int fd;
    ~PidfdCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{pidfd};
  for (;;) {
    // Looked at without reaping it, so that its group id cannot be taken
    // by another process before the group is killed below.
    siginfo_t info{};
    const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) break;
    if (r < 0 && errno != EINTR) return wait_error(errno, proc);
    // A stop signal ends the program at once: what it wrote is dropped by
    // the caller, and the run stops at its next safe point.
    if (interrupted()) {
      ::kill(-pid, SIGKILL);
      int ignored = 0;
      while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {}
      return Status::error(proc.argv[0] + " stopped by " + signal_name(interrupt_signal()));
    }
    if (deadline != 0 && now_ms() >= deadline) {
      ::kill(-pid, SIGKILL);
      int ignored = 0;
      while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {}
      const std::int64_t seconds = (proc.time_limit_ms + 999) / 1000;
      return Status::error(proc.argv[0] + " did not end within " + std::to_string(seconds) +
                           (seconds == 1 ? " second" : " seconds") + " and was stopped");
    }
    if (pidfd >= 0) {
      // Woken the moment the program ends (or a signal comes); the time
      // limit and a stop signal are looked at again at least every
      // POLL_MAX_NS.
      std::int64_t wait_ms = POLL_MAX_NS / 1'000'000;
      if (deadline != 0) wait_ms = std::max<std::int64_t>(0, std::min(wait_ms, deadline - now_ms()));
      struct pollfd ready{pidfd, POLLIN, 0};
      ::poll(&ready, 1, static_cast<int>(wait_ms));
      continue;
    }
    struct timespec pause{0, pause_ns};
    ::nanosleep(&pause, nullptr);
    pause_ns = std::min(pause_ns * 2, POLL_MAX_NS);
  }
  // Whatever the program left running in its group goes with it.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return wait_error(errno, proc);
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return Status();
}

class PosixFolderLock final : public FolderLock {
 public:
  explicit PosixFolderLock(int fd) : fd_(fd) {}
  ~PosixFolderLock() override { ::close(fd_); }  // the lock ends with it
  PosixFolderLock(const PosixFolderLock&) = delete;
  PosixFolderLock& operator=(const PosixFolderLock&) = delete;

 private:
  int fd_;
};

class PosixEnv final : public Env {
 public:
  Status open_read(const std::string& path, std::unique_ptr<SequentialFile>* file) override {
    int fd;
    struct stat st;
    Status s = open_regular(path, O_RDONLY, &fd, &st);
    if (s.ok()) *file = std::make_unique<PosixSequentialFile>(path, fd, stamp_of(st));
    return s;
  }

  Status create_new(const std::string& path, std::unique_ptr<WritableFile>* file) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, NEW_FILE_MODE);
    if (fd < 0) return os_error(errno, "create", path);
    *file = std::make_unique<PosixWritableFile>(path, fd, true);
    return Status();
  }

  Status open_append(const std::string& path, std::unique_ptr<WritableFile>* file) override {
    int fd;
    Status s = open_regular(path, O_WRONLY | O_APPEND | O_CREAT, &fd);
    if (s.ok()) *file = std::make_unique<PosixWritableFile>(path, fd, false);
    return s;
  }

  Status remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error(errno, "remove", path);
    return Status();
  }

  Status free_space(const std::string& dir, std::uint64_t* bytes) override {
    struct statvfs fs;
    if (::statvfs(dir.c_str(), &fs) != 0) return os_error(errno, "look at the free space of", dir);
    // A file system that counts no blocks at all (ramfs) keeps no tally of
    // its room: it is bounded by memory alone, so it reads as unbounded.
    if (fs.f_blocks == 0) {
      *bytes = UINT64_MAX;
      return Status();
    }
    *bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return Status();
  }

  Status rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return os_error(errno, "rename", from, to);
    return Status();
  }

  Status rename_new(const std::string& from, const std::string& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Status();
    if (errno != EINVAL && errno != ENOSYS) return os_error(errno, "rename", from, to);
    // A file system without RENAME_NOREPLACE: a hard link is made only
    // where nothing stands, then the old name goes.
    if (::link(from.c_str(), to.c_str()) != 0) return os_error(errno, "rename", from, to);
    if (::unlink(from.c_str()) != 0) return os_error(errno, "rename", from, to);
    return Status();
  }

  Status sync_dir(const std::string& dir) override {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno, "sync", dir);
    // Some file systems cannot sync a folder (EINVAL): nothing more to do.
    const int r = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (r != 0 && err != EINVAL) return os_error(err, "sync", dir);
    return Status();
  }

  Status link(const std::string& from, const std::string& to) override {
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return os_error(errno, "link", from, to);
    return Status();
  }

  Status sync_fs(const std::string& dir) override {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno, "sync the file system of", dir);
    const int r = ::syncfs(fd);
    const int err = errno;
    ::close(fd);
    if (r != 0) return os_error(err, "sync the file system of", dir);
    return Status();
  }

  Status make_dir(const std::string& path) override {
    if (::mkdir(path.c_str(), NEW_DIR_MODE) != 0) return os_error(errno, "make the folder", path);
    return Status();
  }

  Status remove_dir(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) return os_error(errno, "remove the folder", path);
    return Status();
  }

  Status list_dir(const std::string& dir, std::vector<std::string>* names) override {
    names->clear();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return os_error(errno, "list", dir);
    Status s;
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(d);
      if (e == nullptr) {
        if (errno != 0) s = os_error(errno, "list", dir);
        break;
      }
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      names->emplace_back(name);
    }
    ::closedir(d);
    return s;
  }

  FileKind kind(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
      return (errno == ENOENT || errno == ENOTDIR) ? FileKind::MISSING : FileKind::OTHER;
    if (S_ISREG(st.st_mode)) return FileKind::REGULAR;
    if (S_ISDIR(st.st_mode)) return FileKind::DIRECTORY;
    if (S_ISLNK(st.st_mode)) return FileKind::SYMLINK;
    return FileKind::OTHER;
  }

  Status stamp(const std::string& path, FileStamp* stamp) override {
    *stamp = FileStamp{};
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return os_error(errno, "look at", path);
    *stamp = stamp_of(st);
    return Status();
  }

  Status change_time(const std::string& path, std::int64_t* sec) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return os_error(errno, "look at", path);
    *sec = static_cast<std::int64_t>(st.st_ctim.tv_sec);
    return Status();
  }

  Status stamp_and_change(const std::string& path, FileStamp* stamp, std::int64_t* change_ns) override {
    *stamp = FileStamp{};
    *change_ns = 0;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      const int err = errno;
      if (err != ENOENT && err != ENOTDIR) stamp->kind = FileKind::OTHER;
      return os_error(err, "look at", path);
    }
    *stamp = stamp_of(st);
    *change_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return Status();
  }

  Status entry_flags(const std::string& path, EntryFlags* flags) override {
    *flags = EntryFlags{};
    // Only a file or a folder is opened: opening a device or a fifo could
    // block or set something off. O_NOFOLLOW keeps a link swapped in
    // meanwhile from being followed.
    const FileKind k = kind(path);
    if (k != FileKind::REGULAR && k != FileKind::DIRECTORY) return Status();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return os_error(errno, "look at the attributes of", path);
    const Status s = fd_entry_flags(fd, path, flags);
    ::close(fd);
    return s;
  }

  Status name_limit(const std::string& dir, std::size_t* bytes) override {
    errno = 0;
    const long max = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    if (max < 0 && errno != 0) return os_error(errno, "look at the name length limit of", dir);
    *bytes = max < 0 ? 0 : static_cast<std::size_t>(max);
    return Status();
  }

  Status current_folder(std::string* path) override {
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec) return os_error(ec.value(), "look at the path of", ".");
    *path = here.string();
    return Status();
  }

  // flock on the folder itself: the lock belongs to the open descriptor
  // (close-on-exec, so no decoder inherits it) and ends when the process
  // does, however it ends.
  Status lock_folder(const std::string& dir, bool wait, std::unique_ptr<FolderLock>* lock) override {
    lock->reset();
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno, "lock", dir);
    for (;;) {
      if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) {
        *lock = std::make_unique<PosixFolderLock>(fd);
        return Status();
      }
      const int err = errno;
      if (err == EINTR && !interrupted()) continue;
      ::close(fd);
      if (err == EWOULDBLOCK && !wait) return Status();
      if (err == EINTR) return Status::error("stopped by " + signal_name(interrupt_signal()), "lock " + dir);
      return os_error(err, "lock", dir);
    }
  }

  // One call into a buffer of max_size: a longer value fails (ERANGE).
  Status read_xattr(const std::string& path, const std::string& name, std::size_t max_size,
                    std::string* value) override {
    value->resize(max_size);
    const ssize_t n = ::lgetxattr(path.c_str(), name.c_str(), value->data(), value->size());
    if (n < 0) {
      const int err = errno;
      value->clear();
      return os_error(err, "read the extended attribute " + name + " of", path);
    }
    value->resize(static_cast<std::size_t>(n));
    return Status();
  }

  bool is_running_program(const std::string& path) override {
    if (!know_self()) return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    return self_dev_ == st.st_dev && self_ino_ == st.st_ino;
  }

  bool is_running_program_file(const FileStamp& file) override {
    return know_self() && file.kind != FileKind::MISSING && static_cast<std::uint64_t>(self_dev_) == file.device &&
           static_cast<std::uint64_t>(self_ino_) == file.inode;
  }

  Status write_xattr(const std::string& path, const std::string& name, std::string_view value) override {
    if (::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
      return os_error(errno, "write the extended attribute " + name + " of", path);
    return Status();
  }

  Status run_process(const ProcessSpec& proc, int* exit_code) override {
    *exit_code = -1;
    std::fflush(stdout);
    if (proc.argv.empty() || proc.argv[0].empty()) return Status::error("no program to run");
    const std::string& program = proc.argv[0];

    SpawnSetup setup;
    if (!proc.stdout_append.empty()) {
      Status s = open_regular(proc.stdout_append, O_WRONLY | O_APPEND | O_CREAT, &setup.out_fd);
      if (!s.ok()) return s.within("cannot open " + proc.stdout_append);
    }
    if (!proc.stderr_append.empty()) {
      Status s = open_regular(proc.stderr_append, O_WRONLY | O_APPEND | O_CREAT, &setup.err_fd);
      if (!s.ok()) return s.within("cannot open " + proc.stderr_append);
    }
    std::vector<std::string> words(proc.argv);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = child_environment(proc.environment);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int err = 0;
    if (const std::string* found = program_on_path(program); found != nullptr) {
      if (!child_stack_) child_stack_ = std::make_unique<unsigned char[]>(CHILD_STACK_SIZE);
      err = start_program(*found, proc, setup.out_fd, setup.err_fd, argv.data(), envp.data(), child_stack_.get(),
                          &pid);
    } else {
      // Where the search is posix_spawnp's, so is the start.
      if (Status s = setup.prepare(proc); !s.ok()) return s.within("cannot start " + program);
      err = ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), envp.data());
    }
    setup.release();
    if (err != 0) return start_error(proc, err);
    return wait_for(pid, proc, exit_code);
  }

  bool program_found(const std::string& program) override {
    if (program_on_path(program) != nullptr || program.find('/') != std::string::npos) return true;
    const char* env_path = std::getenv("PATH");
    const std::string path = env_path != nullptr ? env_path : "/bin:/usr/bin";
    // No match among absolute folders: found only if a relative one stopped
    // the look (the start would search it).
    for (std::size_t at = 0; at <= path.size();) {
      std::size_t end = path.find(':', at);
      if (end == std::string::npos) end = path.size();
      if (end == at || path[at] != '/') return true;
      at = end + 1;
    }
    return false;
  }

  void print(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!text.empty()) console_line_open_ = text.back() != '\n';
  }

  bool console_writes_to(const FileStamp& file) override {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      struct stat st;
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && same_file(stamp_of(st), file)) return true;
    }
    return false;
  }

  void write_error(std::string_view text) override {
    std::fflush(stdout);
    // Where both streams show on one terminal, a line on standard error
    // would be glued to the end of an open console line ("Converting A.PLX
    // kestrune: ..."): it gets a line feed of its own first. Standard output
    // keeps its bytes.
    if (console_line_open_ && same_terminal()) write_stderr("\n");
    write_stderr(text);
    if (!text.empty() && text.back() == '\n') console_line_open_ = false;
  }

 private:
  // Where PATH leads to program, looked up once per program and PATH (the
  // decoders run once per attachment): the absolute path of the first
  // executable regular file of that name in a PATH folder, or nullptr where
  // posix_spawnp is to search itself (a name with a "/", a relative PATH
  // folder, which the program's own working folder would decide, and no
  // match: spawnp then fails and says why).
  const std::string* program_on_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return nullptr;
    const char* env_path = std::getenv("PATH");
    const std::string path = env_path != nullptr ? env_path : "/bin:/usr/bin";
    auto known = on_path_.find(program);
    if (known != on_path_.end() && known->second.first == path)
      return known->second.second.empty() ? nullptr : &known->second.second;
    std::string resolved;
    for (std::size_t at = 0; at <= path.size();) {
      std::size_t end = path.find(':', at);
      if (end == std::string::npos) end = path.size();
      const std::string dir = path.substr(at, end - at);
      at = end + 1;
      if (dir.empty() || dir[0] != '/') break;  // relative: left to spawnp
      const std::string candidate = dir + "/" + program;
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        resolved = candidate;
        break;
      }
    }
    auto& entry = on_path_[program];
    entry = {path, resolved};
    return entry.second.empty() ? nullptr : &entry.second;
  }

  // The program's own file stays the same inode while it runs: looked up
  // once.
  bool know_self() {
    if (self_known_) return true;
    struct stat self;
    if (::stat("/proc/self/exe", &self) != 0) return false;
    self_dev_ = self.st_dev;
    self_ino_ = self.st_ino;
    self_known_ = true;
    return true;
  }

  std::map<std::string, std::pair<std::string, std::string>> on_path_;  // program -> PATH, path
  std::unique_ptr<unsigned char[]> child_stack_;  // start_program's, made at the first start
  bool self_known_ = false;
  dev_t self_dev_ = 0;
  ino_t self_ino_ = 0;
  static void write_stderr(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // nowhere left to say it
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  bool same_terminal() {
    if (same_terminal_ < 0) {
      struct stat out, err;
      same_terminal_ = ::isatty(STDOUT_FILENO) && ::isatty(STDERR_FILENO) && ::fstat(STDOUT_FILENO, &out) == 0 &&
                       ::fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
    }
    return same_terminal_ > 0;
  }

  bool console_line_open_ = false;
  int same_terminal_ = -1;  // not yet known
};

}  // namespace

Env& Env::posix() {
  static PosixEnv env;
  return env;
}

}  // namespace kestrune
