// The real Env: POSIX calls, on Linux.
//
// The archive attribute. A file's archive attribute is clear exactly when it
// carries the extended attribute "user.kestrune.clear" whose value is the
// text "ino=I size=S mtime=SECONDS.NANOSECONDS" of the file as it stood when
// it was cleared. Any later write or truncation changes the size or the
// modification time, and a file created anew under the same name starts
// without the attribute, so all of them read as set. A rename keeps inode,
// size and time, and with them the mark. An attribute that is absent,
// unreadable or holds anything else reads as set: at worst a message is
// converted once more, never is a new one passed over.
//
// The waiting record of a message that was converted but waits for its
// attachment is the same attribute holding WAITING_TAG before that text:
// it reads as set (not done), and as waiting while the text still matches.
//
// Symbolic links are never followed in the last component of a path that is
// opened, created, removed or marked: opens use O_NOFOLLOW, attributes are
// read and written with the l*xattr calls, and kinds come from lstat.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <random>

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


constexpr const char* CLEAR_XATTR = "user.kestrune.clear";
constexpr std::size_t MARK_MAX = 128;  // far above the longest mark text
constexpr std::string_view WAITING_TAG = "waiting ";
constexpr mode_t NEW_FILE_MODE = 0666;  // less the umask
constexpr mode_t NEW_DIR_MODE = 0700;
constexpr std::string_view PROBE_PREFIX = ".kestrune-probe-";
constexpr int PROBE_ATTEMPTS = 100;

Status os_error(int err) { return Status::from_errno("", err); }

// With O_NOFOLLOW, ELOOP means that a link stands at the path.
Status open_error(int err) {
  if (err == ELOOP) return Status::error("a symbolic link stands there");
  return os_error(err);
}

Status not_regular() { return Status::error("not a regular file"); }

FileStamp stamp_of(const struct stat& st) {
  FileStamp s;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::int64_t>(st.st_size);
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

Status fd_stamp(int fd, FileStamp* stamp) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return os_error(errno);
  *stamp = stamp_of(st);
  return Status();
}

// Extended attributes that a file written to replace another takes over
// from it: all but Kestrune's own records, which describe the old file,
// and the security label, which the system gives each new file itself.
constexpr std::string_view OWN_XATTR_PREFIX = "user.kestrune.";
constexpr std::string_view SECURITY_LABEL = "security.selinux";

bool carried_over(std::string_view name) {
  return !name.starts_with(OWN_XATTR_PREFIX) && name != SECURITY_LABEL;
}

// The names that list (llistxattr or flistxattr) gives; none where the
// file system keeps no extended attributes.
template <typename Lister>
Status xattr_names(Lister list, std::vector<std::string>* names) {
  names->clear();
  std::vector<char> buf;
  for (;;) {
    const ssize_t size = list(nullptr, 0);
    if (size < 0) return (errno == ENOTSUP) ? Status() : os_error(errno);
    buf.resize(static_cast<std::size_t>(size) + 1);
    const ssize_t n = list(buf.data(), buf.size());
    if (n < 0 && errno == ERANGE) continue;  // grew in between
    if (n < 0) return (errno == ENOTSUP) ? Status() : os_error(errno);
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      const std::string name(buf.data() + at);
      at += name.size() + 1;
      if (!name.empty()) names->push_back(name);
    }
    return Status();
  }
}

Status xattr_value(const std::string& path, const std::string& name, std::vector<char>* value) {
  for (;;) {
    const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return os_error(errno);
    value->resize(static_cast<std::size_t>(size));
    const ssize_t n = ::lgetxattr(path.c_str(), name.c_str(), value->data(), value->size());
    if (n < 0 && errno == ERANGE) continue;
    if (n < 0) return os_error(errno);
    value->resize(static_cast<std::size_t>(n));
    return Status();
  }
}

std::string mark_text(const struct stat& st) {
  char text[MARK_MAX];
  std::snprintf(text, sizeof text, "ino=%ju size=%jd mtime=%jd.%09ld",
                static_cast<std::uintmax_t>(st.st_ino), static_cast<std::intmax_t>(st.st_size),
                static_cast<std::intmax_t>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
  return text;
}

// Opens path without following a link and without blocking (a fifo), and
// keeps the descriptor only when a regular file stands there.
Status open_regular(const std::string& path, int flags, int* fd) {
  *fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, NEW_FILE_MODE);
  if (*fd < 0) return open_error(errno);
  struct stat st;
  Status s;
  int status_flags = 0;
  if (::fstat(*fd, &st) != 0) s = os_error(errno);
  else if (S_ISDIR(st.st_mode)) s = os_error(EISDIR);
  else if (!S_ISREG(st.st_mode)) s = not_regular();
  else if ((status_flags = ::fcntl(*fd, F_GETFL)) < 0 ||
           ::fcntl(*fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0)
    s = os_error(errno);
  if (!s.ok()) {
    ::close(*fd);
    *fd = -1;
  }
  return s;
}

class PosixSequentialFile final : public SequentialFile {
 public:
  explicit PosixSequentialFile(int fd) : fd_(fd) {}
  ~PosixSequentialFile() override { ::close(fd_); }
  PosixSequentialFile(const PosixSequentialFile&) = delete;
  PosixSequentialFile& operator=(const PosixSequentialFile&) = delete;

  Status read(std::span<std::uint8_t> buf, std::size_t* got) override {
    *got = 0;
    while (*got < buf.size()) {
      const ssize_t n = ::read(fd_, buf.data() + *got, buf.size() - *got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error(errno);
      }
      if (n == 0) break;
      *got += static_cast<std::size_t>(n);
    }
    return Status();
  }

  Status stamp(FileStamp* stamp) override { return fd_stamp(fd_, stamp); }

 private:
  int fd_;
};

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixWritableFile(const PosixWritableFile&) = delete;
  PosixWritableFile& operator=(const PosixWritableFile&) = delete;

  Status append(std::span<const std::uint8_t> bytes) override {
    if (fd_ < 0) return os_error(EBADF);
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error(errno);
      }
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return Status();
  }

  Status sync() override {
    if (fd_ < 0) return os_error(EBADF);
    if (::fsync(fd_) != 0) return os_error(errno);
    return Status();
  }

  Status clear_archive() override {
    if (fd_ < 0) return os_error(EBADF);
    struct stat st;
    if (::fstat(fd_, &st) != 0) return os_error(errno);
    const std::string mark = mark_text(st);
    if (::fsetxattr(fd_, CLEAR_XATTR, mark.data(), mark.size(), 0) != 0) return os_error(errno);
    return Status();
  }

  Status mark_waiting() override {
    if (fd_ < 0) return os_error(EBADF);
    struct stat st;
    if (::fstat(fd_, &st) != 0) return os_error(errno);
    const std::string mark = std::string(WAITING_TAG) + mark_text(st);
    if (::fsetxattr(fd_, CLEAR_XATTR, mark.data(), mark.size(), 0) != 0) return os_error(errno);
    return Status();
  }

  Status keep_mode_of(const std::string& path) override {
    if (fd_ < 0) return os_error(EBADF);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Status();
    if (::fchmod(fd_, st.st_mode & 0777) != 0) return os_error(errno);
    return Status();
  }

  Status keep_owner_of(const std::string& path) override {
    if (fd_ < 0) return os_error(EBADF);
    struct stat want;
    if (::lstat(path.c_str(), &want) != 0 || !S_ISREG(want.st_mode)) return Status();
    struct stat have;
    if (::fstat(fd_, &have) != 0) return os_error(errno);
    if (have.st_uid == want.st_uid && have.st_gid == want.st_gid) return Status();
    if (::fchown(fd_, want.st_uid, want.st_gid) == 0) return Status();
    const std::string whose = have.st_uid != want.st_uid
                                  ? "its owner (uid " + std::to_string(want.st_uid) + ")"
                                  : "its group (gid " + std::to_string(want.st_gid) + ")";
    return Status::from_errno(whose + " cannot be kept", errno);
  }

  Status keep_xattrs_of(const std::string& path) override {
    if (fd_ < 0) return os_error(EBADF);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Status();
    const auto cannot = [](const std::string& name, const Status& why) {
      return Status::error("its extended attribute " + name + " cannot be kept: " + why.message());
    };
    std::vector<std::string> want, have;
    Status s = xattr_names([&](char* b, std::size_t n) { return ::llistxattr(path.c_str(), b, n); }, &want);
    if (!s.ok()) return Status::error("its extended attributes cannot be read: " + s.message());
    s = xattr_names([&](char* b, std::size_t n) { return ::flistxattr(fd_, b, n); }, &have);
    if (!s.ok()) return s;
    // What the new file got on its own (a folder's default ACL) and the
    // old one did not have.
    for (const std::string& name : have) {
      if (!carried_over(name) || std::find(want.begin(), want.end(), name) != want.end()) continue;
      if (::fremovexattr(fd_, name.c_str()) != 0 && errno != ENODATA) return cannot(name, os_error(errno));
    }
    std::vector<char> value;
    for (const std::string& name : want) {
      if (!carried_over(name)) continue;
      s = xattr_value(path, name, &value);
      if (!s.ok()) return cannot(name, s);
      if (::fsetxattr(fd_, name.c_str(), value.data(), value.size(), 0) != 0) return cannot(name, os_error(errno));
    }
    return Status();
  }

  Status stamp(FileStamp* stamp) override {
    if (fd_ < 0) return os_error(EBADF);
    return fd_stamp(fd_, stamp);
  }

  Status close() override {
    if (fd_ < 0) return Status();
    const int r = ::close(fd_);
    fd_ = -1;
    // After EINTR the descriptor is gone on Linux; the bytes were handed over.
    if (r != 0 && errno != EINTR) return os_error(errno);
    return Status();
  }

 private:
  int fd_;
};

std::string random_suffix() {
  static constexpr std::string_view CHARS = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::uniform_int_distribution<std::size_t> pick(0, CHARS.size() - 1);
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(CHARS[pick(rd)]);
  return s;
}

// A file in folder to try the extended attribute on: an unnamed one where
// the file system makes them, else a hidden, uniquely named one (*probe).
Status open_probe(const std::string& folder, int* fd, std::string* probe) {
  *fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (*fd >= 0) return Status();
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return os_error(errno);
  for (int attempt = 0; attempt < PROBE_ATTEMPTS; ++attempt) {
    const std::string path = folder + "/" + std::string(PROBE_PREFIX) + random_suffix();
    *fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (*fd >= 0) {
      *probe = path;
      return Status();
    }
    if (errno != EEXIST) return os_error(errno);
  }
  return os_error(EEXIST);
}

Status start_error(const ProcessSpec& proc, int err) {
  if (err == ENOENT && !proc.cwd.empty()) {
    struct stat st;
    if (::stat(proc.cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return Status::from_errno("cannot enter " + proc.cwd, ENOENT);
  }
  const std::string& program = proc.argv[0];
  if (err == ENOENT && program.find('/') == std::string::npos)
    return Status::error(program + " not found on PATH");
  return Status::from_errno("cannot start " + program, err);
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
    Status s = open_regular(path, O_RDONLY, &fd);
    if (s.ok()) *file = std::make_unique<PosixSequentialFile>(fd);
    return s;
  }

  Status create_new(const std::string& path, std::unique_ptr<WritableFile>* file) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, NEW_FILE_MODE);
    if (fd < 0) return os_error(errno);
    *file = std::make_unique<PosixWritableFile>(fd);
    return Status();
  }

  Status open_append(const std::string& path, std::unique_ptr<WritableFile>* file) override {
    int fd;
    Status s = open_regular(path, O_WRONLY | O_APPEND | O_CREAT, &fd);
    if (s.ok()) *file = std::make_unique<PosixWritableFile>(fd);
    return s;
  }

  Status remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error(errno);
    return Status();
  }

  Status free_space(const std::string& dir, std::uint64_t* bytes) override {
    struct statvfs fs;
    if (::statvfs(dir.empty() ? "." : dir.c_str(), &fs) != 0) return os_error(errno);
    *bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return Status();
  }

  Status rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return os_error(errno);
    return Status();
  }

  Status sync_dir(const std::string& dir) override {
    const std::string folder = dir.empty() ? "." : dir;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    // Some file systems cannot sync a folder (EINVAL): nothing more to do.
    const int r = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (r != 0 && err != EINVAL) return os_error(err);
    return Status();
  }

  Status make_dir(const std::string& path) override {
    if (::mkdir(path.c_str(), NEW_DIR_MODE) != 0) return os_error(errno);
    return Status();
  }

  Status remove_dir(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) return os_error(errno);
    return Status();
  }

  Status list_dir(const std::string& dir, std::vector<std::string>* names) override {
    names->clear();
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return os_error(errno);
    Status s;
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(d);
      if (e == nullptr) {
        if (errno != 0) s = os_error(errno);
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
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return os_error(errno);
    *stamp = stamp_of(st);
    return Status();
  }

  std::int64_t clock_now_ns() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  }

  // flock on the folder itself: the lock belongs to the open descriptor
  // (close-on-exec, so no decoder inherits it) and ends when the process
  // does, however it ends.
  Status lock_folder(const std::string& dir, bool wait, std::unique_ptr<FolderLock>* lock) override {
    lock->reset();
    const std::string folder = dir.empty() ? "." : dir;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    for (;;) {
      if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) {
        *lock = std::make_unique<PosixFolderLock>(fd);
        return Status();
      }
      const int err = errno;
      if (err == EINTR && !interrupted()) continue;
      ::close(fd);
      if (err == EWOULDBLOCK && !wait) return Status();
      if (err == EINTR) return Status::error("stopped by " + signal_name(interrupt_signal()));
      return os_error(err);
    }
  }

  bool archive_set(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    char value[MARK_MAX];
    const ssize_t n = ::lgetxattr(path.c_str(), CLEAR_XATTR, value, sizeof value);
    if (n < 0) return true;
    return std::string_view(value, static_cast<std::size_t>(n)) != mark_text(st);
  }

  Status clear_archive(const std::string& path) override {
    // A write between the lstat and the lsetxattr leaves a mark of the
    // older state, which reads as set: the safe side.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return not_regular();
    const std::string mark = mark_text(st);
    if (::lsetxattr(path.c_str(), CLEAR_XATTR, mark.data(), mark.size(), 0) != 0) return os_error(errno);
    return Status();
  }

  bool waiting(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char value[MARK_MAX];
    const ssize_t n = ::lgetxattr(path.c_str(), CLEAR_XATTR, value, sizeof value);
    if (n < 0) return false;
    return std::string_view(value, static_cast<std::size_t>(n)) ==
           std::string(WAITING_TAG) + mark_text(st);
  }

  Status check_archive_support(const std::string& dir) override {
    const std::string folder = dir.empty() ? "." : dir;
    int fd;
    std::string probe;
    if (Status s = open_probe(folder, &fd, &probe); !s.ok())
      return Status::error("cannot make a probe file: " + s.message());
    constexpr std::string_view PROBE_VALUE = "probe";
    const int r = ::fsetxattr(fd, CLEAR_XATTR, PROBE_VALUE.data(), PROBE_VALUE.size(), 0);
    const int err = errno;
    if (r == 0) ::fremovexattr(fd, CLEAR_XATTR);
    ::close(fd);
    if (!probe.empty()) ::unlink(probe.c_str());
    if (r == 0) return Status();
    if (err == ENOTSUP)
      return Status::from_errno("the file system keeps no user extended attributes", err);
    return Status::from_errno("cannot set the extended attribute " + std::string(CLEAR_XATTR), err);
  }

  Status run_process(const ProcessSpec& proc, int* exit_code) override {
    *exit_code = -1;
    std::fflush(stdout);
    if (proc.argv.empty() || proc.argv[0].empty()) return Status::error("no program to run");

    int out_fd = -1;
    if (!proc.stdout_append.empty()) {
      Status s = open_regular(proc.stdout_append, O_WRONLY | O_APPEND | O_CREAT, &out_fd);
      if (!s.ok()) return Status::error("cannot open " + proc.stdout_append + ": " + s.message());
    }
    std::vector<std::string> words(proc.argv);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // This process ignores SIGPIPE (platform/interrupt.h); the program
    // gets the usual default back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!proc.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, proc.cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    pid_t pid = -1;
    std::vector<std::string> environment = child_environment(proc.environment);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int err = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (out_fd >= 0) ::close(out_fd);
    if (err != 0) return start_error(proc, err);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return Status::from_errno("cannot wait for " + proc.argv[0], errno);
    *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return Status();
  }

  void print(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stdout); }

  bool console_writes_to(const FileStamp& file) override {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      struct stat st;
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && same_file(stamp_of(st), file)) return true;
    }
    return false;
  }

  void write_error(std::string_view text) override {
    std::fflush(stdout);
    while (!text.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // nowhere left to say it
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
};

}  // namespace

Env& Env::posix() {
  static PosixEnv env;
  return env;
}

}  // namespace kestrune
