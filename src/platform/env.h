// Every file and process operation of the program goes through Env, so that
// tests can make a write fail, a disk fill up or a rename not happen at a
// chosen step. Env::posix() is the real one.
//
// Paths are used as given, relative to the current folder unless absolute.
// No operation follows a symbolic link in the last component of a path it
// opens, creates, removes or marks.
//
// A failed Status from Env::posix() carries the system's text for the
// error alone ("No space left on device"); the caller names the file.
#ifndef KESTRUNE_PLATFORM_ENV_H_
#define KESTRUNE_PLATFORM_ENV_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace kestrune {

// Who a file is and how it stands, as far as the program compares files:
// a write changes size or modification time, a file made anew in its
// place has another inode.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;  // modification time, nanoseconds since the epoch
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Whether a and b are the same file (one inode), however they stand.
inline bool same_file(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Held while it lives: an exclusive lock that Env::lock_folder took.
class FolderLock {
 public:
  virtual ~FolderLock() = default;
};

class SequentialFile {
 public:
  virtual ~SequentialFile() = default;
  // Reads up to buf.size() bytes into buf; *got < buf.size() only at the end
  // of the file.
  virtual Status read(std::span<std::uint8_t> buf, std::size_t* got) = 0;
  // The stamp of the open file (not of whatever stands at its path now).
  virtual Status stamp(FileStamp* stamp) = 0;
};

class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual Status append(std::span<const std::uint8_t> bytes) = 0;
  // Flushes the file's bytes to stable storage.
  virtual Status sync() = 0;
  // Clears the archive attribute of the file as it now stands (after its
  // last append); a rename keeps it clear, any later write sets it again.
  virtual Status clear_archive() = 0;
  // Marks the file as converted but waiting for its attachment: the archive
  // attribute stays set (the file is not done), and Env::waiting() reads
  // true for it as long as its bytes stay as they are now. A rename keeps
  // the record; clear_archive() replaces it.
  virtual Status mark_waiting() = 0;
  // Gives the file the permission bits of the regular file at path (set-id
  // bits left out), so that a file written to replace another keeps who may
  // read it. Nothing happens when no regular file stands at path.
  virtual Status keep_mode_of(const std::string& path) = 0;
  // Gives the file the owner and group of the regular file at path. Fails,
  // with a reason that names the owner, where this process may not (a user
  // who is not root, for another user's file). Nothing happens when no
  // regular file stands at path.
  virtual Status keep_owner_of(const std::string& path) = 0;
  // Gives the file the extended attributes of the regular file at path
  // (ACLs and the user's own ones), and drops any other it was made with;
  // Kestrune's own records ("user.kestrune.*") and the security label,
  // which the system gives every new file itself, are left out. Fails,
  // naming the attribute, where one cannot be set here.
  virtual Status keep_xattrs_of(const std::string& path) = 0;
  // The stamp of the file as written so far; a rename keeps it.
  virtual Status stamp(FileStamp* stamp) = 0;
  virtual Status close() = 0;
};

enum class FileKind { MISSING, REGULAR, DIRECTORY, SYMLINK, OTHER };

// An external program, found on PATH, run with an argument vector and no
// shell. Its standard output is appended to stdout_append when that is not
// empty (created if missing), else it goes to the console; its standard
// error goes to the console.
struct ProcessSpec {
  std::vector<std::string> argv;
  std::string stdout_append;
  std::string cwd;  // folder the program runs in; empty: the current one
  // "NAME=value" entries that the program's environment has in place of (or
  // besides) what it inherits from this process.
  std::vector<std::string> environment;
};

class Env {
 public:
  virtual ~Env() = default;

  static Env& posix();

  // Opens a regular file for reading; a link, folder, device or fifo at
  // path is refused (so nothing blocks and nothing outside is read).
  virtual Status open_read(const std::string& path, std::unique_ptr<SequentialFile>* file) = 0;
  // Creates a new file; fails if anything (a file, a link) stands at path.
  virtual Status create_new(const std::string& path, std::unique_ptr<WritableFile>* file) = 0;
  // Opens a file for appending, creating it when missing; fails if a link
  // stands at path. Every append goes to the end of the file.
  virtual Status open_append(const std::string& path, std::unique_ptr<WritableFile>* file) = 0;
  // Removes a file; a missing file is no error.
  virtual Status remove(const std::string& path) = 0;
  // Renames from to to, replacing whatever file or link stands at to.
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  // Flushes dir's entries (a rename, a new file) to stable storage.
  virtual Status sync_dir(const std::string& dir) = 0;
  // Makes a new folder, for its owner only (mode 0700).
  virtual Status make_dir(const std::string& path) = 0;
  virtual Status remove_dir(const std::string& path) = 0;
  // Names in dir, "." and ".." left out, in no particular order.
  virtual Status list_dir(const std::string& dir, std::vector<std::string>* names) = 0;
  // Bytes still free for this user on the file system that holds dir.
  virtual Status free_space(const std::string& dir, std::uint64_t* bytes) = 0;
  // What stands at path, without following a link there.
  virtual FileKind kind(const std::string& path) = 0;
  // The stamp of what stands at path, without following a link there
  // ("dir/." gives the folder a link dir leads to).
  virtual Status stamp(const std::string& path, FileStamp* stamp) = 0;
  // The wall clock now, on the scale of FileStamp::mtime_ns.
  virtual std::int64_t clock_now_ns() = 0;

  // Takes an exclusive lock on the folder dir itself (no lock file is
  // made; a link to a folder is followed), which every run of the program
  // takes before it works in a folder. When another process holds it: with wait false the call
  // returns at once, ok, with *lock empty; with wait true it waits until
  // the lock is free, and fails when a stop signal (platform/interrupt.h)
  // cuts the wait short. The lock ends with *lock, or with the process.
  virtual Status lock_folder(const std::string& dir, bool wait, std::unique_ptr<FolderLock>* lock) = 0;

  // The archive attribute. It reads as set for a file created or written
  // since it was last cleared, and when it cannot be read; anything but a
  // regular file (a link is not followed) reads as set and cannot be
  // cleared. Env::posix() keeps it in the extended attribute
  // "user.kestrune.clear" (see posix_env.cc).
  virtual bool archive_set(const std::string& path) = 0;
  virtual Status clear_archive(const std::string& path) = 0;
  // Whether the file carries a waiting record (WritableFile::mark_waiting)
  // that still matches it. Such a file's archive attribute reads as set.
  virtual bool waiting(const std::string& path) = 0;
  // Whether files in dir can carry the archive attribute at all; tried on a
  // probe file that is gone afterwards, touching no other file.
  virtual Status check_archive_support(const std::string& dir) = 0;

  // Runs a program to its end; *exit_code is its exit status (128 + signal
  // when killed). Fails when it could not be started at all (not found on
  // PATH, the folder or the output file cannot be opened). Its standard
  // input is /dev/null: nothing waits at the keyboard. Pending standard
  // output is flushed first.
  virtual Status run_process(const ProcessSpec& proc, int* exit_code) = 0;

  // Console: standard output (progress texts) and standard error. Standard
  // output is flushed before anything else writes to the console. A
  // console that cannot be written to (a pipe closed early) loses the
  // text, and nothing else happens.
  virtual void print(std::string_view text) = 0;
  // Whether standard output or standard error is the file of stamp, so
  // that this run is still writing it.
  virtual bool console_writes_to(const FileStamp& file) = 0;
  // One line on standard error about something the run left undone; the
  // lines are counted, and a run that printed any ends with exit code 3.
  void print_error(std::string_view text) {
    ++failures_;
    write_error(text);
  }
  // One line on standard error that tells the user something but is no
  // failure (a wait for another run, a doubtful argument): not counted.
  void print_warning(std::string_view text) { write_error(text); }
  int failures() const { return failures_; }
  void reset_failures() { failures_ = 0; }

  // The files of the current folder that this run made (the decoded
  // attachments, by the name they were stored under): the move to the
  // download folder takes them however recently they were written.
  void note_made(std::string name) { made_.push_back(std::move(name)); }
  bool made_this_run(std::string_view name) const {
    for (const std::string& m : made_)
      if (m == name) return true;
    return false;
  }

 protected:
  virtual void write_error(std::string_view text) = 0;

 private:
  int failures_ = 0;
  std::vector<std::string> made_;
};

}  // namespace kestrune

#endif  // KESTRUNE_PLATFORM_ENV_H_
