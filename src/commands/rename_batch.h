// Files written under hidden temporary names and put in place together,
// so that making them durable costs one flush of the file system for the
// whole batch, not a flush of each file and of its folder. The write-back
// of converted messages and the move's copies into the download folder
// are such batches.
//
// flush() puts every pending file in place:
//   1. what the renames need on disk first (the batch's before_flush, a
//      folder index that alone records marks) is written, then one flush
//      of the file system (Env::sync_fs) puts every pending file, and every
//      file written before it, on stable storage;
//   2. each file, in the order it was added, is renamed to its target
//      unless its last look (PendingFile::may_rename) says no: over what
//      stands there (Placing::REPLACE), or there or at the first free
//      "target.N", nothing replaced (Placing::FREE_NAME); the files
//      attached to it (its companions: a message's decoded attachments)
//      go into place just before it, and only when it is to go;
//   3. one flush of the folder makes the renames durable.
// A crash before step 1 ends leaves only hidden temporaries, which the
// next run removes. The files of one batch lie in one folder, that of the
// first file's target.
//
// What became of each file is told to it, in the order of the batch: a
// file that does not reach its place has its temporary removed first. A
// file renamed into a folder that then cannot be flushed is in place but
// may not survive a crash; it is not told placed(), and one line a file
// says so on standard error, a counted failure:
//   "kestrune: PATH written, but its folder could not be flushed to disk: R"
#ifndef KESTRUNE_COMMANDS_RENAME_BATCH_H_
#define KESTRUNE_COMMANDS_RENAME_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "report/report.h"

namespace kestrune {

// A batch is full, and is to be flushed, at this many files or bytes.
// A pending file holds no open descriptor (its temporary is closed before
// it joins) and a few hundred bytes of memory, so the count is bounded for
// what a crash leaves to do again, not for descriptors: many small files
// share one flush of the file system (each flush costs a journal commit
// however little it writes), and large ones are bounded by their bytes.
inline constexpr std::size_t RENAME_BATCH_FILES = 4096;
inline constexpr std::uint64_t RENAME_BATCH_BYTES = std::uint64_t{64} << 20;

enum class Placing {
  REPLACE,    // the file replaces what stands at its target
  FREE_NAME,  // the target or the first free "target.N" (rename_to_free_name)
};

// One file of a batch: its bytes in a closed hidden temporary, where they
// go, and what is done as it goes or fails to. A kind of batch gives its
// files their own reactions by deriving from it.
class PendingFile {
 public:
  PendingFile(std::string temp, std::string target, Placing placing, std::uint64_t bytes)
      : temp_(std::move(temp)), target_(std::move(target)), placing_(placing), bytes_(bytes) {}
  virtual ~PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& temp() const { return temp_; }
  const std::string& target() const { return target_; }
  Placing placing() const { return placing_; }
  std::uint64_t bytes() const { return bytes_; }

  // The last look, just before the rename: false leaves the file out, and
  // refused() is told once its temporary is removed.
  virtual bool may_rename() { return true; }
  virtual void refused() {}
  // The file is not in place: the step before the flush, the flush or its
  // rename failed (why). Its temporary is removed.
  virtual void not_placed(const Status& why) = 0;
  // The file is at path (its target, or a free name beside it) and on
  // stable storage with its folder.
  virtual void placed(const std::string& /*path*/) {}
  // Puts the file in place, *path receiving where it now stands: by a
  // rename as placing() says. A kind of file may have its own way.
  virtual Status put_in_place(Env& env, std::string* path);

  // A file to be put in place just before this one, after this one's last
  // look, and only when that says yes; companions go in the order they
  // were attached. Where one cannot be put in place, this file is not
  // either: it is told not_placed() with that reason, and the companions
  // after it are dropped. A companion is told placed() or not_placed() as
  // any file is (not refused(): it is simply dropped with this file).
  void attach(std::unique_ptr<PendingFile> companion) { companions_.push_back(std::move(companion)); }
  std::vector<std::unique_ptr<PendingFile>>& companions() { return companions_; }

 private:
  std::string temp_;
  std::string target_;
  Placing placing_;
  std::uint64_t bytes_;
  std::vector<std::unique_ptr<PendingFile>> companions_;
};

class RenameBatch {
 public:
  // Written just before the flush of the file system of folder, and
  // needed by the renames: a failure fails every file of the batch.
  using BeforeFlush = std::function<Status(const std::string& folder)>;

  RenameBatch(Env& env, Report& report, BeforeFlush before_flush = {})
      : env_(env), report_(report), before_flush_(std::move(before_flush)) {}
  // Removes the temporaries of the files still pending, telling them
  // nothing: their targets stay as they were.
  ~RenameBatch();
  RenameBatch(const RenameBatch&) = delete;
  RenameBatch& operator=(const RenameBatch&) = delete;

  void add(std::unique_ptr<PendingFile> file);
  // Whether the batch holds RENAME_BATCH_FILES files or RENAME_BATCH_BYTES
  // bytes.
  bool full() const { return pending_.size() >= RENAME_BATCH_FILES || bytes_ >= RENAME_BATCH_BYTES; }
  std::size_t pending() const { return pending_.size(); }
  // Puts every pending file in place (steps 1 to 3 above).
  void flush();

 private:
  Env& env_;
  Report& report_;
  BeforeFlush before_flush_;
  std::vector<std::unique_ptr<PendingFile>> pending_;
  std::uint64_t bytes_ = 0;
};

}  // namespace kestrune

#endif  // KESTRUNE_COMMANDS_RENAME_BATCH_H_
