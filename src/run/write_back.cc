#include "run/write_back.h"

#include "commands/command.h"
#include "marks/done_mark.h"
#include "marks/originals.h"
#include "platform/leftovers.h"
#include "platform/text.h"

namespace kestrune {

namespace {

void cannot_replace(Report& report, const std::string& name, const Status& why) {
  left_as_it_was(report, name, why.describe("cannot replace it with its converted text"));
}

// Gives the copy what the message has besides its bytes, so that the owner
// can still read it and nothing the user set on it is lost. Returns false
// after saying why when one of them cannot be kept.
// (Each does nothing where no regular file stands at name: the check before
// the rename refuses that.)
bool keep_what_message_has(Report& report, WritableFile& out, const std::string& name) {
  // The owner, the mode (a private message stays private) and the
  // extended attributes, but the message's own done-mark, which describes
  // its old bytes: the copy gets its own below.
  WritableFile::KeepStep failed = WritableFile::KeepStep::OWNER;
  const Status s = out.keep_all_of(name, OWN_XATTR_PREFIX, &failed);
  if (s.ok()) return true;
  if (failed == WritableFile::KeepStep::MODE) cannot_replace(report, name, s);
  else left_as_it_was(report, name, s);
  return false;
}

// A message's converted copy in the batch, which replaces the message.
// Its mark was made for the rename: where the copy does not go, the mark
// is taken back.
class PendingMessage final : public PendingFile {
 public:
  PendingMessage(RunState& run, std::string temp, std::string name, std::uint64_t bytes,
                 std::optional<FileStamp> original, std::optional<ContentHash> kept_here)
      : PendingFile(std::move(temp), std::move(name), Placing::REPLACE, bytes),
        run_(run),
        original_(original),
        kept_here_(kept_here) {}

  // Just before the rename, the last moment to see that the message is no
  // longer the file its conversion began with; without original it is
  // replaced as it stands.
  bool may_rename() override {
    if (!original_) return true;
    FileStamp now;
    return run_.env.stamp(target(), &now).ok() && now == *original_;
  }
  void refused() override {
    take_back_original();
    run_.marks.forget_mark(target());
    // Not a failure: the message is new again, and the next run converts
    // it with what was added.
    run_.report.note(target() + std::string(LEFT_AS_IT_WAS) + "another program changed it during its conversion");
  }
  void not_placed(const Status& why) override {
    take_back_original();
    run_.marks.forget_mark(target());
    cannot_replace(run_.report, target(), why);
  }

 private:
  // The store's entry that this message's write-back made goes with it:
  // linked, it is the message's own inode, which may change now.
  void take_back_original() {
    if (kept_here_) OriginalStore(run_.env, folder_of(target())).take_back(*kept_here_);
  }

  RunState& run_;
  std::optional<FileStamp> original_;
  std::optional<ContentHash> kept_here_;  // the entry made for it, if one was
};

// A decoded attachment of a message in the batch, stored just before the
// message's rename; the file the run made is noted for the move step.
class PendingDecoded final : public PendingFile {
 public:
  PendingDecoded(RunState& run, std::shared_ptr<HeldFiles> held, const HeldFile& file)
      : PendingFile(file.temp, file.wanted, Placing::FREE_NAME, file.bytes),
        run_(run),
        held_(std::move(held)),
        file_(file) {}

  Status put_in_place(Env& /*env*/, std::string* path) override {
    StoredFile stored;
    Status s = held_->store(file_, &stored);
    *path = stored.stored;
    already_there_ = stored.already_there;
    return s;
  }
  // The message tells the failure: it is left as it was.
  void not_placed(const Status& /*why*/) override {}
  void placed(const std::string& path) override {
    if (!already_there_) run_.made.note(path);
  }

 private:
  RunState& run_;
  std::shared_ptr<HeldFiles> held_;  // its private folder stays while it waits
  HeldFile file_;
  bool already_there_ = false;
};

// Keeps the message's original bytes in the store before its copy is
// marked. *made receives the hash of an entry made for it (taken back if
// the copy does not go). Returns false, after saying why, when they could
// not be kept: the message is left as it was.
bool keep_original(RunState& run, const ConvertedCopy& copy, const std::optional<FileStamp>& original,
                   std::optional<ContentHash>* made) {
  if (!copy.original_hash() || !original) return true;
  Kept kept = Kept::ALREADY;
  const Status s = OriginalStore(run.env, folder_of(copy.name())).keep(copy.name(), *copy.original_hash(),
                                                                        *original, &kept);
  if (!s.ok()) {
    left_as_it_was(run.report, copy.name(), "cannot keep its original: " + s.message());
    return false;
  }
  if (kept == Kept::CHANGED) {
    // As the check before the rename would: not a failure, the next run
    // converts it with what was added.
    run.report.note(copy.name() + " left as it was: another program changed it during its conversion");
    return false;
  }
  if (kept != Kept::ALREADY) *made = copy.original_hash();
  return true;
}

}  // namespace

ConvertedCopy::~ConvertedCopy() {
  // A copy not handed on is dropped: how its closing went tells nothing.
  if (file_) ignore(file_->close());
  if (!temp_.empty()) remove_temp(env_, temp_);
}

Status ConvertedCopy::create() { return create_hidden_temp(env_, folder_of(name_), &temp_, &file_); }

Status ConvertedCopy::append(std::span<const std::uint8_t> bytes) {
  Status s = file_->append(bytes);
  if (s.ok()) size_ += bytes.size();
  return s;
}

Status ConvertedCopy::close_and_release() {
  Status s = file_->close();
  file_.reset();
  temp_.clear();
  return s;
}

WriteBackBatch::WriteBackBatch(RunState& run)
    // The index first, where it is the only record of the marks: written
    // once for the batch, and on disk before any rename.
    : run_(run),
      env_(run.env),
      batch_(run.env, run.report, [&run](const std::string& folder) { return run.marks.write_index(folder); }) {}

WriteBackBatch::~WriteBackBatch() { flush(); }

bool WriteBackBatch::add(ConvertedCopy& copy, bool waiting, std::string_view attach_name,
                         const std::optional<FileStamp>& original, std::shared_ptr<HeldFiles> decoded) {
  const std::string& name = copy.name();
  // By the stamp the conversion began with where there is one: the rename
  // goes only while the message is still that file.
  if (original ? env_.is_running_program_file(*original) : env_.is_running_program(name)) {
    cannot_replace(run_.report, name, Status::error("the running program's own file is never replaced"));
    return false;
  }
  WritableFile& out = *copy.file();
  if (!keep_what_message_has(run_.report, out, name)) return false;
  std::optional<ContentHash> made;
  if (!keep_original(run_, copy, original, &made)) return false;
  const auto give_up = [&](const Status& why) {
    if (made) OriginalStore(env_, folder_of(name)).take_back(*made);
    cannot_replace(run_.report, name, why);
    return false;
  };
  // The mark names the bytes as they are now, and the original kept; the
  // flush keeps it with them.
  const ContentHash* kept = original && copy.original_hash() ? &*copy.original_hash() : nullptr;
  Status s = run_.marks.mark_written(out, copy.temp(), name, waiting ? MarkKind::WAITING : MarkKind::DONE,
                                     waiting ? attach_name : std::string_view(), IndexWrite::BEFORE_RENAME, kept);
  if (!s.ok()) return give_up(s);
  const std::string temp = copy.temp();
  const std::uint64_t size = copy.size();
  if (s = copy.close_and_release(); !s.ok()) {
    remove_temp(env_, temp);
    return give_up(s);
  }
  auto message = std::make_unique<PendingMessage>(run_, temp, name, size, original, made);
  if (decoded)
    for (const HeldFile& file : decoded->files) message->attach(std::make_unique<PendingDecoded>(run_, decoded, file));
  batch_.add(std::move(message));
  if (batch_.full()) flush();
  return true;
}

// The messages of one run lie in one folder; the flush of its file system
// covers the copies, their marks and the decoded files alike.
void WriteBackBatch::flush() { batch_.flush(); }

}  // namespace kestrune
