/*
 * Stands in front of another Env and decides, call by call, whether to fail, to pretend success or
 * to pass the call on. Calls are counted, shown to a hook and matched against the injected faults
 * in on_call. Opened files are wrapped so that their reads, writes and closes go through the same
 * counters, faults and disk budget; the wrappers refer back to the FaultEnv, which must outlive
 * them. Printed text, and program output that has no file of its own, is collected in memory. A
 * fault counts matching calls from its injection on, so inject it before the calls it is meant
 * for.
 */
#include "support/fault_env.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kestrune {

namespace {

// An empty pattern matches every path. Otherwise the pattern is the whole path, its last
// components, or, with a "*" at the end, the start of a name.
bool path_matches(const std::string& wanted, const std::string& path) {
  if (wanted.empty() || path == wanted) return true;
  // "out/.tmp*" matches "/w/out/.tmp9": the name starts with ".tmp", and the folder "/w/out" is
  // matched against "out" by the same rules in a further call.
  if (wanted.ends_with('*')) {
    // A name that begins so: the hidden temporaries, whose ends are random;
    // with a folder before it, in that folder alone.
    const std::string_view stem = std::string_view(wanted).substr(0, wanted.size() - 1);
    const std::size_t slash = path.rfind('/');
    const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    const std::size_t stem_slash = stem.rfind('/');
    if (stem_slash == std::string_view::npos) return name.starts_with(stem);
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    return name.starts_with(stem.substr(stem_slash + 1)) &&
           path_matches(std::string(stem.substr(0, stem_slash)), folder);
  }
  // The "/" before the match keeps it to whole components: "b.txt" matches "a/b.txt" but not
  // "ab.txt". The size test comes first, so the index cannot go below zero.
  return path.size() > wanted.size() && path.ends_with(wanted) &&
         path[path.size() - wanted.size() - 1] == '/';
}

// Gives the injected errno with no text of its own; callers use it when the fault does not
// pretend.
Status fault_status(const Fault& f) { return Status::from_errno("", f.err); }

// Keeps the path it was opened with, since the calls on an open file carry none and the faults are
// matched by path.
class FaultSequentialFile final : public SequentialFile {
 public:
  FaultSequentialFile(FaultEnv& env, std::string path, std::unique_ptr<SequentialFile> base)
      : env_(env), path_(std::move(path)), base_(std::move(base)) {}

  Status read(std::span<std::uint8_t> buf, std::size_t* got) override {
    if (const Fault* f = env_.on_call(FaultOp::READ, path_)) {
      *got = 0;
      // With pretend the caller sees success and zero bytes, though the base file has not been
      // read.
      return f->pretend ? Status() : fault_status(*f);
    }
    return base_->read(buf, got);
  }

  Status stamp(FileStamp* stamp) override {
    // A stamp has no pretended form: a matching fault returns its errno whatever pretend says, and
    // leaves the caller's stamp as it was.
    if (const Fault* f = env_.on_call(FaultOp::STAMP, path_)) return fault_status(*f);
    return base_->stamp(stamp);
  }
  Status opened_stamp(FileStamp* stamp) override {
    if (const Fault* f = env_.on_call(FaultOp::STAMP, path_)) return fault_status(*f);
    return base_->opened_stamp(stamp);
  }

  // Counted and failed as Env::entry_flags is: one kind of look.
  Status entry_flags(EntryFlags* flags) override {
    if (const Fault* f = env_.on_call(FaultOp::ENTRY_FLAGS, path_)) {
      *flags = EntryFlags{};
      return f->pretend ? Status() : fault_status(*f);
    }
    return base_->entry_flags(flags);
  }

 private:
  FaultEnv& env_;
  std::string path_;
  std::unique_ptr<SequentialFile> base_;
};

// Besides injected faults, this wrapper applies the disk budget of the FaultEnv to appends. A call
// that a fault hits does not reach the base file, except close.
class FaultWritableFile final : public WritableFile {
 public:
  FaultWritableFile(FaultEnv& env, std::string path, std::unique_ptr<WritableFile> base)
      : env_(env), path_(std::move(path)), base_(std::move(base)) {}

  Status append(std::span<const std::uint8_t> bytes) override {
    if (const Fault* f = env_.on_call(FaultOp::APPEND, path_)) {
      // Set for a pretended append too: the caller believes the bytes were written, but the base
      // file never got them. It is not set back for the life of this file.
      dropped_ = true;
      return f->pretend ? Status() : fault_status(*f);
    }
    // The budget is taken before the base file is written. With 4 bytes left, an append of 6
    // writes the first 4 and then returns ENOSPC, leaving a partly written file as a full disk
    // can.
    const std::uint64_t room = env_.room_for(bytes.size());
    if (room < bytes.size()) {
      if (room > 0) {
        Status s = base_->append(bytes.first(static_cast<std::size_t>(room)));
        if (!s.ok()) return s;
      }
      return Status::from_errno("", ENOSPC);
    }
    return base_->append(bytes);
  }

  Status sync() override {
    if (const Fault* f = env_.on_call(FaultOp::SYNC, path_))
      return f->pretend ? Status() : fault_status(*f);
    return base_->sync();
  }

  // After a dropped append the base file's hash would not cover all the bytes the caller handed
  // over, so none is given.
  bool written_hash(ContentHash* hash) override { return !dropped_ && base_->written_hash(hash); }
  Status keep_mode_of(const std::string& path) override {
    if (const Fault* f = env_.on_call(FaultOp::KEEP_MODE, path_))
      return f->pretend ? Status() : fault_status(*f);
    return base_->keep_mode_of(path);
  }
  Status keep_owner_of(const std::string& path) override {
    if (const Fault* f = env_.on_call(FaultOp::KEEP_OWNER, path_))
      return f->pretend ? Status() : fault_status(*f);
    return base_->keep_owner_of(path);
  }
  Status keep_xattrs_of(const std::string& path, std::string_view left_out) override {
    if (const Fault* f = env_.on_call(FaultOp::KEEP_XATTRS, path_))
      return f->pretend ? Status() : fault_status(*f);
    return base_->keep_xattrs_of(path, left_out);
  }
  Status stamp(FileStamp* stamp) override {
    if (const Fault* f = env_.on_call(FaultOp::STAMP, path_)) return fault_status(*f);
    return base_->stamp(stamp);
  }
  // Counted and failed as Env::write_xattr is, with the file's path.
  Status write_xattr(const std::string& name, std::string_view value) override {
    if (const Fault* f = env_.on_call(FaultOp::WRITE_XATTR, path_)) return f->pretend ? Status() : fault_status(*f);
    return base_->write_xattr(name, value);
  }

  Status close() override {
    // The fault is looked up before the base is closed, but reported after it. A pretended fault
    // changes nothing here: the caller gets the base's own status.
    const Fault* f = env_.on_call(FaultOp::CLOSE, path_);
    Status s = base_->close();  // closed in any case: no descriptor leaks
    if (f != nullptr && !f->pretend) return fault_status(*f);
    return s;
  }

 private:
  FaultEnv& env_;
  std::string path_;
  std::unique_ptr<WritableFile> base_;
  bool dropped_ = false;  // an append was failed or dropped here
};

// Gives an empty string when the file cannot be opened, with no error of its own.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

FaultEnv::FaultEnv(Env& base) : base_(base) {}

// The count of matching calls starts at 0 here, so earlier calls do not bring the fault nearer.
// Adding one may move the list, which ends the life of pointers that on_call returned.
void FaultEnv::inject(Fault fault) { faults_.push_back(Armed{std::move(fault), 0}); }

// Lifts the disk limit as well, but keeps the call counts, the hook and the collected console
// text.
void FaultEnv::clear_faults() {
  faults_.clear();
  space_.reset();
}

// The budget is shared by all files written through this FaultEnv. Appends use it up; removing a
// file gives nothing back.
void FaultEnv::set_disk_space(std::uint64_t bytes) { space_ = bytes; }

// Includes calls that a fault hit, and is not set back by clear_faults.
int FaultEnv::count(FaultOp op) const { return counts_[static_cast<int>(op)]; }

void FaultEnv::set_hook(Hook hook) { hook_ = std::move(hook); }

void FaultEnv::clear_console() {
  out_.clear();
  err_.clear();
}

// The step shared by the calls that can be failed: null means go on to the base. The result points
// into faults_, so use it before faults are added or cleared.
const Fault* FaultEnv::on_call(FaultOp op, const std::string& path) {
  ++counts_[static_cast<int>(op)];
  // Runs after counting and before matching, so a hook sees a count that includes this call, and a
  // fault it injects can already hit it.
  if (hook_) hook_(op, path);
  const Fault* hit = nullptr;
  for (Armed& a : faults_) {
    if (a.fault.op != op || !path_matches(a.fault.path, path)) continue;
    // Each matching fault counts the call, even when an earlier one has hit, so that its nth keeps
    // its meaning. The first injected of those in range wins.
    ++a.seen;
    // Counted from 1: nth 2 with times 3 hits the matching calls 2, 3 and 4. With times 0 it hits
    // from nth on without end.
    const bool in_range = a.seen >= a.fault.nth && (a.fault.times == 0 || a.seen < a.fault.nth + a.fault.times);
    if (in_range && hit == nullptr) hit = &a.fault;
  }
  return hit;
}

// Takes up to size bytes from the budget and returns how many were granted; with no limit set,
// that is all of them.
std::uint64_t FaultEnv::room_for(std::uint64_t size) {
  if (!space_) return size;
  const std::uint64_t room = std::min(size, *space_);
  *space_ -= room;
  return room;
}

// The three ways to open a file ignore pretend, as there would be no file to hand over. On failure
// the caller's pointer is left as it was.
Status FaultEnv::open_read(const std::string& path, std::unique_ptr<SequentialFile>* file) {
  if (const Fault* f = on_call(FaultOp::OPEN_READ, path)) return fault_status(*f);
  std::unique_ptr<SequentialFile> base;
  Status s = base_.open_read(path, &base);
  if (s.ok()) *file = std::make_unique<FaultSequentialFile>(*this, path, std::move(base));
  return s;
}

Status FaultEnv::create_new(const std::string& path, std::unique_ptr<WritableFile>* file) {
  if (const Fault* f = on_call(FaultOp::CREATE_NEW, path)) return fault_status(*f);
  std::unique_ptr<WritableFile> base;
  Status s = base_.create_new(path, &base);
  if (s.ok()) *file = std::make_unique<FaultWritableFile>(*this, path, std::move(base));
  return s;
}

Status FaultEnv::open_append(const std::string& path, std::unique_ptr<WritableFile>* file) {
  if (const Fault* f = on_call(FaultOp::OPEN_APPEND, path)) return fault_status(*f);
  std::unique_ptr<WritableFile> base;
  Status s = base_.open_append(path, &base);
  if (s.ok()) *file = std::make_unique<FaultWritableFile>(*this, path, std::move(base));
  return s;
}

Status FaultEnv::remove(const std::string& path) {
  if (const Fault* f = on_call(FaultOp::REMOVE, path)) return f->pretend ? Status() : fault_status(*f);
  return base_.remove(path);
}

// Renames and links are matched by the target path; a fault that names the source does not hit
// them.
Status FaultEnv::rename(const std::string& from, const std::string& to) {
  if (const Fault* f = on_call(FaultOp::RENAME, to)) return f->pretend ? Status() : fault_status(*f);
  return base_.rename(from, to);
}

Status FaultEnv::rename_new(const std::string& from, const std::string& to) {
  if (const Fault* f = on_call(FaultOp::RENAME_NEW, to)) return f->pretend ? Status() : fault_status(*f);
  return base_.rename_new(from, to);
}

bool FaultEnv::is_running_program(const std::string& path) {
  // There is no status to return, so a fault of either sort makes the answer no.
  if (on_call(FaultOp::IS_RUNNING_PROGRAM, path)) return false;
  return base_.is_running_program(path);
}

bool FaultEnv::is_running_program_file(const FileStamp& file) {
  // No path is known here, so a fault that names a plain path does not match; one with an empty
  // path does. The count is shared with the lookup by path.
  if (on_call(FaultOp::IS_RUNNING_PROGRAM, "")) return false;
  return base_.is_running_program_file(file);
}

Status FaultEnv::link(const std::string& from, const std::string& to) {
  if (const Fault* f = on_call(FaultOp::LINK, to)) return f->pretend ? Status() : fault_status(*f);
  return base_.link(from, to);
}

Status FaultEnv::sync_fs(const std::string& dir) {
  if (const Fault* f = on_call(FaultOp::SYNC_FS, dir)) return f->pretend ? Status() : fault_status(*f);
  return base_.sync_fs(dir);
}

Status FaultEnv::sync_dir(const std::string& dir) {
  if (const Fault* f = on_call(FaultOp::SYNC_DIR, dir)) return f->pretend ? Status() : fault_status(*f);
  return base_.sync_dir(dir);
}

Status FaultEnv::make_dir(const std::string& path) {
  if (const Fault* f = on_call(FaultOp::MAKE_DIR, path)) return f->pretend ? Status() : fault_status(*f);
  return base_.make_dir(path);
}

Status FaultEnv::remove_dir(const std::string& path) {
  if (const Fault* f = on_call(FaultOp::REMOVE_DIR, path)) return f->pretend ? Status() : fault_status(*f);
  return base_.remove_dir(path);
}

Status FaultEnv::list_dir(const std::string& dir, std::vector<std::string>* names) {
  if (const Fault* f = on_call(FaultOp::LIST_DIR, dir)) {
    // Emptied first, so a pretended success looks like an empty folder and a failure leaves no old
    // names.
    names->clear();
    return f->pretend ? Status() : fault_status(*f);
  }
  return base_.list_dir(dir, names);
}

Status FaultEnv::free_space(const std::string& dir, std::uint64_t* bytes) {
  if (const Fault* f = on_call(FaultOp::FREE_SPACE, dir)) {
    *bytes = f->pretend ? UINT64_MAX : 0;
    return f->pretend ? Status() : fault_status(*f);
  }
  Status s = base_.free_space(dir, bytes);
  // Reports the smaller of the real space and the budget, to agree with what appends will be
  // granted. Asking uses up nothing.
  if (s.ok() && space_) *bytes = std::min(*bytes, *space_);
  return s;
}

FileKind FaultEnv::kind(const std::string& path) {
  // The errno picks the answer, as no status can be returned: ENOENT and ENOTDIR read as missing,
  // others such as EACCES as something that is there but of another kind. The pretend flag has no
  // effect.
  if (const Fault* f = on_call(FaultOp::KIND, path))
    return f->err == ENOENT || f->err == ENOTDIR ? FileKind::MISSING : FileKind::OTHER;
  return base_.kind(path);
}

Status FaultEnv::stamp(const std::string& path, FileStamp* st) {
  if (const Fault* f = on_call(FaultOp::STAMP, path)) {
    *st = FileStamp{};
    return fault_status(*f);
  }
  return base_.stamp(path, st);
}

// Counted and failed as a stamp: both look at the inode.
Status FaultEnv::change_time(const std::string& path, std::int64_t* sec) {
  if (const Fault* f = on_call(FaultOp::STAMP, path)) return fault_status(*f);
  return base_.change_time(path, sec);
}

// Counted and failed as a stamp; the kind as a failed kind() gives it.
Status FaultEnv::stamp_and_change(const std::string& path, FileStamp* st, std::int64_t* change_ns) {
  if (const Fault* f = on_call(FaultOp::STAMP, path)) {
    *st = FileStamp{};
    // For ENOENT and ENOTDIR the kind stays at the default of FileStamp.
    if (f->err != ENOENT && f->err != ENOTDIR) st->kind = FileKind::OTHER;
    *change_ns = 0;
    return fault_status(*f);
  }
  return base_.stamp_and_change(path, st, change_ns);
}

Status FaultEnv::read_xattr(const std::string& path, const std::string& name, std::size_t max_size,
                            std::string* value) {
  if (const Fault* f = on_call(FaultOp::READ_XATTR, path)) {
    // Cleared so that no old value is left beside the error; pretend is not looked at.
    value->clear();
    return fault_status(*f);
  }
  return base_.read_xattr(path, name, max_size, value);
}

Status FaultEnv::write_xattr(const std::string& path, const std::string& name, std::string_view value) {
  if (const Fault* f = on_call(FaultOp::WRITE_XATTR, path)) return f->pretend ? Status() : fault_status(*f);
  return base_.write_xattr(path, name, value);
}

Status FaultEnv::entry_flags(const std::string& path, EntryFlags* flags) {
  if (const Fault* f = on_call(FaultOp::ENTRY_FLAGS, path)) {
    *flags = EntryFlags{};
    return f->pretend ? Status() : fault_status(*f);
  }
  return base_.entry_flags(path, flags);
}

Status FaultEnv::name_limit(const std::string& dir, std::size_t* bytes) {
  if (const Fault* f = on_call(FaultOp::NAME_LIMIT, dir)) {
    *bytes = 0;
    return f->pretend ? Status() : fault_status(*f);
  }
  return base_.name_limit(dir, bytes);
}

Status FaultEnv::current_folder(std::string* path) {
  // Matched with an empty path, since the folder is what the caller is asking for.
  if (const Fault* f = on_call(FaultOp::CURRENT_FOLDER, "")) return fault_status(*f);
  return base_.current_folder(path);
}

namespace {

// Holds no lock; it only gives the caller an object where a pretended lock must not be null.
class NoLock final : public FolderLock {};

}  // namespace

Status FaultEnv::lock_folder(const std::string& dir, bool wait, std::unique_ptr<FolderLock>* lock) {
  if (const Fault* f = on_call(FaultOp::LOCK_FOLDER, dir)) {
    lock->reset();
    if (!f->pretend) return fault_status(*f);
    // A pretended fault returns OK in both cases, but only a waiting call gets a lock object; one
    // that does not wait gets OK with a null lock.
    if (wait) *lock = std::make_unique<NoLock>();
    return Status();
  }
  return base_.lock_folder(dir, wait, lock);
}

// Never failed: it looks, and starts nothing.
bool FaultEnv::program_found(const std::string& program) { return base_.program_found(program); }

// Faults are matched by the first argument, or by an empty path when there are no arguments. A hit
// starts no program, and sets the exit code to 0 when pretending and to -1 otherwise.
Status FaultEnv::run_process(const ProcessSpec& proc, int* exit_code) {
  const std::string program = proc.argv.empty() ? std::string() : proc.argv[0];
  if (const Fault* f = on_call(FaultOp::RUN_PROCESS, program)) {
    *exit_code = f->pretend ? 0 : -1;
    return f->pretend ? Status() : fault_status(*f);
  }
  // A caller that names its own output file keeps it, and nothing is added to out_.
  if (!proc.stdout_append.empty()) return base_.run_process(proc, exit_code);

  // The program's standard output goes to a file of its own, read into
  // out() once the program has ended.
  // Not under TMPDIR: the decoder points that into its own folder.
  std::string capture = "/tmp/kestrune-capture.XXXXXX";
  // mkstemp creates the file and writes the chosen name over the X's in place. Only the name is
  // needed afterwards, so the descriptor is closed before the program runs.
  const int fd = mkstemp(capture.data());
  if (fd < 0) return Status::from_errno("cannot capture the output of " + program, errno);
  ::close(fd);
  ProcessSpec captured = proc;
  captured.stdout_append = capture;
  Status s = base_.run_process(captured, exit_code);
  // Done even when the run failed, so what the program printed before that is kept and the capture
  // file is still removed.
  out_ += read_all(capture);
  ::unlink(capture.c_str());
  return s;
}

bool FaultEnv::console_writes_to(const FileStamp&) {
  // Called for the count and the hook; the fault it may return is ignored. The answer is no in any
  // case, because console text stays in memory here.
  on_call(FaultOp::CONSOLE_WRITES_TO, "");
  return false;
}

void FaultEnv::print(std::string_view text) {
  // A matching fault drops the text, pretended or not, as there is no status to report it with.
  if (on_call(FaultOp::PRINT, "")) return;
  out_.append(text);
}

void FaultEnv::write_error(std::string_view text) {
  if (on_call(FaultOp::WRITE_ERROR, "")) return;
  err_.append(text);
}

}  // namespace kestrune
