// Every file and process operation of the program goes through Env, so that
// tests can make a write fail, a disk fill up or a rename not happen at a
// chosen step. Env::posix() is the real one.
//
// Paths are used as given, relative to the current folder unless absolute;
// the current folder itself is CURRENT_FOLDER ("."), never an empty path.
// No operation follows a symbolic link in the last component of a path it
// opens, creates or removes, or whose attributes it reads or writes.
//
// A failed Status from Env::posix() carries the errno as its code and the
// operation with its path as its context ("rename A to B"); its message is
// the system's text for the error alone ("No space left on device"), but
// where an operation below says it names more (the owner that cannot be
// kept, the extended attribute, the program that cannot start). The lines
// the user reads are built by the caller, which names the file
// (Status::describe).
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

enum class FileKind { MISSING, REGULAR, DIRECTORY, SYMLINK, OTHER };

struct ContentHash;  // platform/content_hash.h: the hash of a file's bytes

// What lstat tells of a file: who it is and how it stands, enough to see
// whether it changed: a write changes size or modification time, a file
// made anew in its place has another inode.
struct FileStamp {
  FileKind kind = FileKind::MISSING;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  // The modification time in nanoseconds since the epoch.
  std::int64_t mtime_ns() const { return mtime_sec * 1'000'000'000 + mtime_nsec; }
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Whether a and b are the same file (one inode), however they stand.
inline bool same_file(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.inode == b.inode;
}

// What the file system's own attributes of a file or folder (chattr) do
// not allow: any change at all (immutable), any change but added bytes or
// entries (append-only). Either way the file cannot be replaced or renamed,
// and no entry of the folder can be renamed or removed.
struct EntryFlags {
  bool immutable = false;
  bool append_only = false;
};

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
  // The stamp of the open file as it was opened: the real file keeps the
  // look its open took (no second look); any other takes stamp() now.
  virtual Status opened_stamp(FileStamp* stamp) { return this->stamp(stamp); }
  // The file system's attributes of the open file, as Env::entry_flags
  // reads them at a path, with no second open.
  virtual Status entry_flags(EntryFlags* flags) = 0;
};

class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual Status append(std::span<const std::uint8_t> bytes) = 0;
  // Flushes the file's bytes to stable storage (its extended attributes
  // with them).
  virtual Status sync() = 0;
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
  // those whose names begin with left_out (the caller's own records, which
  // describe the old file) and the security label, which the system gives
  // every new file itself, are left out. Fails, naming the attribute,
  // where one cannot be set here.
  virtual Status keep_xattrs_of(const std::string& path, std::string_view left_out) = 0;
  // keep_owner_of, keep_mode_of and keep_xattrs_of in that order, the
  // first failure ending it with *failed naming its step; the real file
  // looks at path once for all three. Nothing happens when no regular file
  // stands at path.
  enum class KeepStep { OWNER, MODE, XATTRS };
  virtual Status keep_all_of(const std::string& path, std::string_view left_out, KeepStep* failed) {
    *failed = KeepStep::OWNER;
    if (Status s = keep_owner_of(path); !s.ok()) return s;
    *failed = KeepStep::MODE;
    if (Status s = keep_mode_of(path); !s.ok()) return s;
    *failed = KeepStep::XATTRS;
    return keep_xattrs_of(path, left_out);
  }
  // The stamp of the file as written so far; a rename keeps it.
  virtual Status stamp(FileStamp* stamp) = 0;
  // Writes the extended attribute name ("user.NAME") of the open file, as
  // Env::write_xattr does at a path, with no look at the path.
  virtual Status write_xattr(const std::string& name, std::string_view value) = 0;
  // For a file made by Env::create_new and written by append() alone: the
  // hash of every byte appended so far, kept as they were written, so that
  // marking the file needs no second read of it. False for any other file
  // (one opened for appending, one whose append failed).
  virtual bool written_hash(ContentHash* hash) = 0;
  virtual Status close() = 0;
};

// An external program, found on PATH, run with an argument vector and no
// shell. Its standard output is appended to stdout_append when that is not
// empty (created if missing), else it goes to the console; its standard
// error likewise to stderr_append.
struct ProcessSpec {
  std::vector<std::string> argv;
  std::string stdout_append;
  std::string cwd;  // folder the program runs in; empty: the current one
  // "NAME=value" entries that the program's environment has in place of (or
  // besides) what it inherits from this process.
  std::vector<std::string> environment;
  // Standard error is appended to this file when it is not empty (created
  // if missing), else it goes to the console.
  std::string stderr_append;
  // When above zero: the program, with every process it started, is killed
  // once it has run this long, and run_process fails saying so.
  std::int64_t time_limit_ms = 0;
};

class Env {
 public:
  Env() = default;
  virtual ~Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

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
  // Renames from to to only when nothing stands at to; fails with the
  // system's text for EEXIST ("File exists") otherwise, leaving both as
  // they were.
  virtual Status rename_new(const std::string& from, const std::string& to) = 0;
  // Makes to a second name of the regular file from (a hard link); fails
  // when anything stands at to, or the file system cannot (another file
  // system, none of them).
  virtual Status link(const std::string& from, const std::string& to) = 0;
  // Flushes dir's entries (a rename, a new file) to stable storage.
  virtual Status sync_dir(const std::string& dir) = 0;
  // Flushes everything written to the file system that holds dir, every
  // file's bytes and attributes and every folder's entries (syncfs): one
  // flush that stands for the sync() of each file written before it.
  virtual Status sync_fs(const std::string& dir) = 0;
  // Makes a new folder, for its owner only (mode 0700).
  virtual Status make_dir(const std::string& path) = 0;
  virtual Status remove_dir(const std::string& path) = 0;
  // Names in dir, "." and ".." left out, in no particular order.
  virtual Status list_dir(const std::string& dir, std::vector<std::string>* names) = 0;
  // Bytes still free for this user on the file system that holds dir.
  // A file system that keeps no count of its blocks (ramfs) reads as
  // UINT64_MAX.
  virtual Status free_space(const std::string& dir, std::uint64_t* bytes) = 0;
  // What stands at path, without following a link there.
  virtual FileKind kind(const std::string& path) = 0;
  // Whether path (a link not followed) is the file of the running program
  // itself, the same device and inode.
  virtual bool is_running_program(const std::string& path) = 0;
  // The same for a file whose stamp is known already (no look at a path).
  virtual bool is_running_program_file(const FileStamp& file) = 0;
  // The file system's attributes of the regular file or folder at path
  // (FS_IOC_GETFLAGS). A file system that keeps none reads as none; a link
  // is not followed and, like anything else that is no file or folder, is
  // not opened: it reads as none too.
  virtual Status entry_flags(const std::string& path, EntryFlags* flags) = 0;
  // The longest entry name, in bytes, that the file system holding dir
  // takes (pathconf _PC_NAME_MAX); 0 when it sets no limit.
  virtual Status name_limit(const std::string& dir, std::size_t* bytes) = 0;
  // The absolute path of the current folder (for a program run in a
  // folder below it, whose paths must reach back here).
  virtual Status current_folder(std::string* path) = 0;

  // Takes an exclusive lock on the folder dir itself (no lock file is
  // made; a link to a folder is followed). When another process holds it:
  // with wait false the call returns at once, ok, with *lock empty; with
  // wait true it waits until the lock is free, and fails when a stop signal
  // (platform/interrupt.h) cuts the wait short. The lock ends with *lock,
  // or with the process.
  virtual Status lock_folder(const std::string& dir, bool wait, std::unique_ptr<FolderLock>* lock) = 0;

  // What stands at path, without following a link there; for a missing
  // path the status fails and st->kind is MISSING.
  virtual Status stamp(const std::string& path, FileStamp* st) = 0;
  // The time, in seconds since the epoch, at which the inode at path (a
  // link not followed) last changed: a new name for it (a hard link), its
  // making, a change of its bytes or attributes. Not part of FileStamp,
  // whose equality tells a changed message, which a new link is not.
  virtual Status change_time(const std::string& path, std::int64_t* sec) = 0;
  // stamp() and, from the same look, the time in nanoseconds since the
  // epoch at which the inode last changed (as change_time tells it), for a
  // caller that needs both at the cost of one. When the look fails,
  // st->kind is what kind() tells then: MISSING where nothing stands at
  // path, OTHER where what stands there cannot be looked at.
  virtual Status stamp_and_change(const std::string& path, FileStamp* st, std::int64_t* change_ns) = 0;
  // The extended attribute name ("user.NAME") of the file at path, a link
  // not followed: read (an absent one fails; one longer than max_size
  // fails too, and is not read into memory) and written.
  virtual Status read_xattr(const std::string& path, const std::string& name, std::size_t max_size,
                            std::string* value) = 0;
  virtual Status write_xattr(const std::string& path, const std::string& name, std::string_view value) = 0;

  // Runs a program to its end; *exit_code is its exit status (128 + signal
  // when killed). Fails when it could not be started at all (not found on
  // PATH, the folder or an output file cannot be opened, any other step of
  // its start-up failed: then it has not run), and when it outran
  // proc.time_limit_ms (then it was killed with its process group). It
  // runs in a process group of its own; its standard input is /dev/null:
  // nothing waits at the keyboard. Pending standard output is flushed first.
  virtual Status run_process(const ProcessSpec& proc, int* exit_code) = 0;
  // Whether run_process would find program: false only where PATH (all of
  // its folders absolute) holds no executable regular file of that name.
  // A name with a "/", or a relative PATH folder before a match, is left to
  // the start itself: true.
  virtual bool program_found(const std::string& program) = 0;

  // Console: standard output (progress texts) and standard error. Standard
  // output is flushed before anything else writes to the console. A
  // console that cannot be written to (a pipe closed early) loses the
  // text, and nothing else happens.
  virtual void print(std::string_view text) = 0;
  // Whether standard output or standard error is the file of stamp, so
  // that this run is still writing it.
  virtual bool console_writes_to(const FileStamp& file) = 0;
  // Writes text to standard error as it is, after what is pending on
  // standard output.
  virtual void write_error(std::string_view text) = 0;
};

}  // namespace kestrune

#endif  // KESTRUNE_PLATFORM_ENV_H_
