// Every file and process operation of the program goes through Env, so that
// tests can make a write fail, a disk fill up or a rename not happen at a
// chosen step. Env::posix() is the real one.
//
// Paths are used as given, relative to the current folder unless absolute;
// the current folder itself is CURRENT_FOLDER ("."), never an empty path.
// No operation follows a symbolic link in the last component of a path it
// opens, creates, removes or marks.
//
// A failed Status from Env::posix() carries the system's text for the
// error alone as its message ("No space left on device"), the errno as its
// code and the operation with its path as its context ("rename A to B");
// the lines the user reads are built by the caller, which names the file.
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
#include "platform/text.h"

namespace kestrune {

enum class FileKind { MISSING, REGULAR, DIRECTORY, SYMLINK, OTHER };

class MarkBook;       // done_mark.h: the folder indexes an Env has read
struct ContentHash;   // done_mark.h: the hash a done-mark names bytes by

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

// The two records a file's bytes can carry: converted and done (the
// archive attribute clear), or converted but waiting for its attachment.
enum class MarkKind { DONE, WAITING };
// What a file's records say of its bytes as they are now.
enum class MarkState { NEW, DONE, WAITING };
// When the folder index takes the mark of a file about to be renamed,
// where the file's attribute cannot: before the mark call returns (NOW), or
// when the caller writes it for many files at once (BEFORE_RENAME: the
// caller calls Env::write_index before the renames, and renames only when
// that succeeded).
enum class IndexWrite { NOW, BEFORE_RENAME };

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
  // last append), which is about to be renamed to final_path: the done-mark
  // names these bytes. It is in the file's own attribute (on stable storage
  // with the file after sync()), or, where the attribute cannot be written,
  // in final_path's folder index, written and flushed before this returns
  // or, with when BEFORE_RENAME, by Env::write_index (Env::mark_file tells
  // the rest). Once renamed, the file reads as done while its bytes stay as
  // they are now; any change of its bytes sets the attribute again.
  virtual Status clear_archive(const std::string& final_path, IndexWrite when) = 0;
  // The same for the waiting record: converted but waiting for its
  // attachment, the file named attach_name. The archive attribute stays set
  // (the file is not done), and Env::waiting() reads true for it, with that
  // name, while its bytes stay as they are now. clear_archive() replaces
  // the record.
  virtual Status mark_waiting(const std::string& final_path, std::string_view attach_name, IndexWrite when) = 0;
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
  Env();
  virtual ~Env();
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
  // The file system's attributes of the regular file or folder at path
  // (FS_IOC_GETFLAGS). A file system that keeps none reads as none; a link
  // is not followed and, like anything else that is no file or folder, is
  // not opened: it reads as none too.
  virtual Status entry_flags(const std::string& path, EntryFlags* flags) = 0;
  // The longest entry name, in bytes, that the file system holding dir
  // takes (pathconf _PC_NAME_MAX); 0 when it sets no limit.
  virtual Status name_limit(const std::string& dir, std::size_t* bytes) = 0;

  // Takes an exclusive lock on the folder dir itself (no lock file is
  // made; a link to a folder is followed), which every run of the program
  // takes before it works in a folder. When another process holds it: with wait false the call
  // returns at once, ok, with *lock empty; with wait true it waits until
  // the lock is free, and fails when a stop signal (platform/interrupt.h)
  // cuts the wait short. The lock ends with *lock, or with the process.
  virtual Status lock_folder(const std::string& dir, bool wait, std::unique_ptr<FolderLock>* lock) = 0;

  // What stands at path, without following a link there; for a missing
  // path the status fails and st->kind is MISSING.
  virtual Status stamp(const std::string& path, FileStamp* st) = 0;
  // The done-mark's own extended attribute of the file at path (a link is
  // not followed): read (an absent one fails) and written.
  virtual Status read_mark_attr(const std::string& path, std::string* value) = 0;
  virtual Status write_mark_attr(const std::string& path, std::string_view value) = 0;

  // The archive attribute, kept by done_mark.cc on top of the calls above.
  // It reads as clear (done) for a regular file whose bytes are those it
  // had when it was cleared, and as set for anything else: never marked,
  // changed since, not a regular file (a link is not followed), or when
  // neither record can be read. Clearing it records the bytes in the
  // file's extended attribute and in its folder's index file
  // (".kestrune.index"); either one is enough to read it as clear.
  virtual bool archive_set(const std::string& path);
  virtual Status clear_archive(const std::string& path);
  // Whether the file carries a waiting record (WritableFile::mark_waiting)
  // that still matches its bytes; then *attach_name, when given, receives
  // the name the record holds. Such a file's archive attribute reads as set.
  virtual bool waiting(const std::string& path, std::string* attach_name);
  // Whether files in dir can carry the archive attribute at all: a file
  // can be made there for the folder index, and renamed and removed (the
  // index is put in place by a rename; not so in a folder whose attributes
  // make it immutable or append-only, which is refused before any probe is
  // made). Tried on a probe file that is gone afterwards, touching no other
  // file.
  virtual Status check_archive_support(const std::string& dir);
  // The records of files that were found unchanged under a new time or a
  // new inode (a touch, a copy), and the index entries of files marked
  // before a rename, are kept in memory; this writes them to the folder
  // indexes. A directory search does so when it ends, and so does a run.
  // A failure is told once per folder (print_warning): the files'
  // attributes still hold the marks.
  void save_marks();
  // What the records say of the file at path: archive_set() is
  // mark_state() != DONE, waiting() is mark_state() == WAITING, read at once.
  // *attach_name, when given, receives a waiting record's attachment name
  // (empty for the other states).
  MarkState mark_state(const std::string& path, std::string* attach_name = nullptr);
  // Records the bytes of the file at file_path, which stands at final_path
  // or is about to be renamed there, as done or waiting: in its attribute,
  // and in final_path's folder index. The index is written before this
  // returns, unless file_path is about to be renamed and either its
  // attribute took the mark (then save_marks() writes the index: a search
  // does when it ends) or when is BEFORE_RENAME (then write_index() must
  // write it before the rename). Fails when neither record could be
  // written. The work of clear_archive() and of WritableFile::clear_archive
  // and mark_waiting. attach_name: the attachment a waiting record names.
  // known, when given, is the hash of the file's bytes
  // (WritableFile::written_hash): the file is then not read.
  Status mark_file(const std::string& file_path, const std::string& final_path, MarkKind kind,
                   std::string_view attach_name = {}, const ContentHash* known = nullptr,
                   IndexWrite when = IndexWrite::NOW);
  // Writes dir's index, and flushes it, when it holds entries that the
  // index alone is to keep (marks made with BEFORE_RENAME whose attribute
  // could not be written); nothing happens otherwise. The files of those
  // entries may be renamed into place only once this succeeded: else
  // nothing would record their bytes.
  Status write_index(const std::string& dir);

  // Takes back the record that mark_file made for a file that was to be
  // renamed to final_path and was not: final_path's index entry is dropped
  // (the attribute went with the file).
  void forget_mark(const std::string& final_path);

  // Runs a program to its end; *exit_code is its exit status (128 + signal
  // when killed). Fails when it could not be started at all (not found on
  // PATH, the folder or an output file cannot be opened, any other step of
  // its start-up failed: then it has not run), and when it outran
  // proc.time_limit_ms (then it was killed with its process group). It
  // runs in a process group of its own; its standard input is /dev/null:
  // nothing waits at the keyboard. Pending standard output is flushed first.
  virtual Status run_process(const ProcessSpec& proc, int* exit_code) = 0;

  // Console: standard output (progress texts) and standard error. Standard
  // output is flushed before anything else writes to the console. A
  // console that cannot be written to (a pipe closed early) loses the
  // text, and nothing else happens.
  virtual void print(std::string_view text) = 0;
  // Whether standard output or standard error is the file of stamp, so
  // that this run is still writing it.
  virtual bool console_writes_to(const FileStamp& file) = 0;
  // One line on standard error about something the run left undone:
  // "kestrune: " + text + "\n" (text names the file and the reason, and
  // holds no line feed). The lines are counted, and a run that printed any
  // ends with exit code 3.
  void print_error(std::string_view text) {
    ++failures_;
    write_line(text);
  }
  // One line on standard error, made as print_error makes it, that tells
  // the user something but is no failure (a wait for another run, a
  // doubtful argument): not counted.
  void print_warning(std::string_view text) { write_line(text); }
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
  // The one writer of the program's own lines on standard error. A control
  // byte in text (a file name may hold a line feed or a terminal escape) is
  // written as an escape, so the line stays one line.
  void write_line(std::string_view text) {
    std::string line(LINE_PREFIX);
    append_printable(&line, text);
    line.push_back('\n');
    write_error(line);
  }
  static constexpr std::string_view LINE_PREFIX = "kestrune: ";

  int failures_ = 0;
  std::unique_ptr<MarkBook> marks_;
  std::vector<std::string> made_;
};

}  // namespace kestrune

#endif  // KESTRUNE_PLATFORM_ENV_H_
