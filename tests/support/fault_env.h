// FaultEnv: an Env for tests that passes every operation to a real Env
// (Env::posix() unless told otherwise) and can
//  - make a chosen call of the port fail with a chosen errno (a write with
//    ENOSPC or EFBIG, a rename, a sync, the write of an extended attribute,
//    ...), or pretend that it succeeded while doing nothing (a rename that
//    does not happen, a sync that syncs nothing, a read that ends early).
//    What the program builds on the port (the done-mark, the report) runs
//    on top of this env as it runs on the real one, so that each port call
//    it makes can fail;
//  - fill the disk: appends write only as many bytes as are left, then fail
//    with ENOSPC;
//  - count every operation, and call a hook before each one (to look at the
//    files at every step of a sequence);
//  - capture the console: print, write_error (the lines of a Report over
//    this env) and the standard output of the programs run_process starts
//    go into strings instead of the terminal (a program's standard error
//    still goes to the real one).
//
// Example:
//   FaultEnv env;
//   env.inject({.op = FaultOp::APPEND, .err = ENOSPC});             // the next append
//   env.inject({.op = FaultOp::RENAME, .pretend = true, .path = "A.PLX"});
//   env.inject({.op = FaultOp::SYNC, .nth = 2, .times = 0});        // every sync from the 2nd on
//   RunState run(env);
//   convert_messages(run, Settings{});
//   EXPECT_EQ(env.err(), "kestrune: A.PLX left as it was: cannot write its converted text: "
//                        "No space left on device\n");
//   EXPECT_EQ(env.count(FaultOp::RENAME), 0);
//
// Single-threaded, like the program.
#ifndef KESTRUNE_TESTS_SUPPORT_FAULT_ENV_H_
#define KESTRUNE_TESTS_SUPPORT_FAULT_ENV_H_

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace kestrune {

// One value per Env operation; the file operations (READ to CLOSE) are
// those of the files the env opened. Every one can be made to fail; a call
// that returns no Status then gives what the real Env gives when its system
// call fails (noted at each).
enum class FaultOp {
  OPEN_READ,
  READ,
  CREATE_NEW,
  OPEN_APPEND,
  APPEND,
  SYNC,
  KEEP_MODE,           // WritableFile::keep_mode_of
  KEEP_OWNER,          // WritableFile::keep_owner_of
  KEEP_XATTRS,         // WritableFile::keep_xattrs_of
  CLOSE,
  REMOVE,
  RENAME,
  RENAME_NEW,   // Env::rename_new; path: its destination
  SYNC_DIR,
  SYNC_FS,      // Env::sync_fs; path: the folder given
  LINK,         // Env::link; path: the new name
  MAKE_DIR,
  REMOVE_DIR,
  LIST_DIR,
  FREE_SPACE,   // pretended: as much room as there can be
  KIND,         // failed: MISSING for ENOENT and ENOTDIR, else OTHER
  IS_RUNNING_PROGRAM,  // both forms (the one by stamp has path ""); failed: false
  ENTRY_FLAGS,  // Env::entry_flags and the read files' entry_flags(); pretended: no attributes
  NAME_LIMIT,   // pretended: no limit
  CURRENT_FOLDER,  // cannot pretend
  STAMP,        // Env::stamp, stamp_and_change (its kind as KIND's) and the files' stamp(), opened_stamp(); cannot pretend
  READ_XATTR,   // cannot pretend
  WRITE_XATTR,  // Env::write_xattr and the written files' write_xattr()
  RUN_PROCESS,
  LOCK_FOLDER,
  CONSOLE_WRITES_TO,  // failed: false
  PRINT,        // failed: the text is lost, as on a console that is gone
  WRITE_ERROR,  // failed: the text is lost, as on a console that is gone
};
inline constexpr int FAULT_OP_COUNT = static_cast<int>(FaultOp::WRITE_ERROR) + 1;

struct Fault {
  FaultOp op;
  // The fault hits the nth matching call after inject() (1: the next one)
  // and the times - 1 matching calls after it; times 0: every matching call
  // from the nth on.
  int nth = 1;
  int times = 1;
  // The errno a hit call fails with (its Status is the system's text for it).
  int err = EIO;
  // Instead of failing, a hit call reports success and does nothing: an
  // append drops its bytes, a sync, rename, remove, mark or folder
  // operation leaves everything as it was, a read ends the file (0 bytes),
  // a listing is empty, a program "exits 0" without running; a folder lock
  // is held by another run, so a call that does not wait finds it taken
  // and one that waits gets it at once (a lock that locks nothing). An
  // open, a stamp and a read of an extended attribute cannot pretend: they
  // fail with err. A call that returns no Status does the same when
  // pretended as when failed.
  bool pretend = false;
  // When not empty, only calls on this path count: the path given to the
  // call (for RENAME its destination, for file operations the path the
  // file was opened with) equals it or ends in "/" + path. A path that
  // ends in "*" matches every path whose last name begins with the rest
  // (".kestrune-copy-*": the hidden temporaries), and, when the rest holds
  // a "/", whose folder is the one before it ("dl/.kestrune-index-*": the
  // index temporaries of the folder dl alone).
  std::string path = {};
};

class FaultEnv final : public Env {
 public:
  explicit FaultEnv(Env& base = Env::posix());

  void inject(Fault fault);
  void clear_faults();

  // From now on appends write at most this many bytes in all; the append
  // that reaches the limit writes what fits and fails with ENOSPC, and so
  // does every later one.
  void set_disk_space(std::uint64_t bytes);

  // Calls of op so far, failed and pretended ones included.
  int count(FaultOp op) const;

  // Called before each operation, with its path ("" when it has none; for
  // RENAME the destination). The hook must not call this env's operations;
  // a fault it injects counts for this very call already.
  using Hook = std::function<void(FaultOp op, const std::string& path)>;
  void set_hook(Hook hook);

  // The console as captured.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  void clear_console();

  // Env
  Status open_read(const std::string& path, std::unique_ptr<SequentialFile>* file) override;
  Status create_new(const std::string& path, std::unique_ptr<WritableFile>* file) override;
  Status open_append(const std::string& path, std::unique_ptr<WritableFile>* file) override;
  Status remove(const std::string& path) override;
  Status rename(const std::string& from, const std::string& to) override;
  Status rename_new(const std::string& from, const std::string& to) override;
  bool is_running_program(const std::string& path) override;
  bool is_running_program_file(const FileStamp& file) override;
  Status sync_dir(const std::string& dir) override;
  Status sync_fs(const std::string& dir) override;
  Status link(const std::string& from, const std::string& to) override;
  Status make_dir(const std::string& path) override;
  Status remove_dir(const std::string& path) override;
  Status list_dir(const std::string& dir, std::vector<std::string>* names) override;
  Status free_space(const std::string& dir, std::uint64_t* bytes) override;
  FileKind kind(const std::string& path) override;
  Status stamp(const std::string& path, FileStamp* st) override;
  Status change_time(const std::string& path, std::int64_t* sec) override;
  Status stamp_and_change(const std::string& path, FileStamp* st, std::int64_t* change_ns) override;
  Status read_xattr(const std::string& path, const std::string& name, std::size_t max_size,
                    std::string* value) override;
  Status write_xattr(const std::string& path, const std::string& name, std::string_view value) override;
  Status entry_flags(const std::string& path, EntryFlags* flags) override;
  Status name_limit(const std::string& dir, std::size_t* bytes) override;
  Status current_folder(std::string* path) override;
  Status lock_folder(const std::string& dir, bool wait, std::unique_ptr<FolderLock>* lock) override;
  Status run_process(const ProcessSpec& proc, int* exit_code) override;
  bool program_found(const std::string& program) override;
  void print(std::string_view text) override;
  // The console is captured: it writes to no file.
  bool console_writes_to(const FileStamp& file) override;
  void write_error(std::string_view text) override;

  // For the file wrappers: counts the call, runs the hook, and returns the
  // fault that hits it, if any.
  const Fault* on_call(FaultOp op, const std::string& path);
  // For appends: how many of size bytes the disk still takes.
  std::uint64_t room_for(std::uint64_t size);

 private:
  struct Armed {
    Fault fault;
    int seen = 0;
  };

  Env& base_;
  std::vector<Armed> faults_;
  std::vector<int> counts_ = std::vector<int>(FAULT_OP_COUNT, 0);
  std::optional<std::uint64_t> space_;
  Hook hook_;
  std::string out_;
  std::string err_;
};

}  // namespace kestrune

#endif  // KESTRUNE_TESTS_SUPPORT_FAULT_ENV_H_
