#include "run/write_back.h"

#include "platform/commands/command.h"
#include "platform/leftovers.h"
#include "platform/text.h"

namespace kestrune {

namespace {

void left_as_it_was(Env& env, const std::string& name, const std::string& why) {
  env.print_error(name + " left as it was: " + why);
}

void cannot_replace(Env& env, const std::string& name, const Status& why) {
  left_as_it_was(env, name, "cannot replace it with its converted text: " + why.message());
}

// Gives the copy what the message has besides its bytes, so that the owner
// can still read it and nothing the user set on it is lost. Returns false
// after saying why when one of them cannot be kept.
// (Each does nothing where no regular file stands at name: the check before
// the rename refuses that.)
bool keep_what_message_has(Env& env, WritableFile& out, const std::string& name) {
  if (Status s = out.keep_owner_of(name); !s.ok()) {
    left_as_it_was(env, name, s.message());
    return false;
  }
  if (Status s = out.keep_mode_of(name); !s.ok()) {  // a private message stays private
    cannot_replace(env, name, s);
    return false;
  }
  if (Status s = out.keep_xattrs_of(name); !s.ok()) {
    left_as_it_was(env, name, s.message());
    return false;
  }
  return true;
}

// A message's converted copy in the batch, which replaces the message.
// Its mark was made for the rename: where the copy does not go, the mark
// is taken back.
class PendingMessage final : public PendingFile {
 public:
  PendingMessage(Env& env, std::string temp, std::string name, std::uint64_t bytes,
                 std::optional<FileStamp> original)
      : PendingFile(std::move(temp), std::move(name), Placing::REPLACE, bytes),
        env_(env),
        original_(original) {}

  // Just before the rename, the last moment to see that the message is no
  // longer the file its conversion began with; without original it is
  // replaced as it stands.
  bool may_rename() override {
    if (!original_) return true;
    FileStamp now;
    return env_.stamp(target(), &now).ok() && now == *original_;
  }
  void refused() override {
    env_.forget_mark(target());
    // Not a failure: the message is new again, and the next run converts
    // it with what was added.
    env_.print_warning(target() + " left as it was: another program changed it during its conversion");
  }
  void not_placed(const Status& why) override {
    env_.forget_mark(target());
    cannot_replace(env_, target(), why);
  }

 private:
  Env& env_;
  std::optional<FileStamp> original_;
};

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

WriteBackBatch::WriteBackBatch(Env& env)
    // The index first, where it is the only record of the marks: written
    // once for the batch, and on disk before any rename.
    : env_(env), batch_(env, [&env](const std::string& folder) { return env.write_index(folder); }) {}

WriteBackBatch::~WriteBackBatch() { flush(); }

bool WriteBackBatch::add(ConvertedCopy& copy, bool waiting, std::string_view attach_name,
                         const std::optional<FileStamp>& original) {
  const std::string& name = copy.name();
  if (env_.is_running_program(name)) {
    cannot_replace(env_, name, Status::error("the running program's own file is never replaced"));
    return false;
  }
  WritableFile& out = *copy.file();
  if (!keep_what_message_has(env_, out, name)) return false;
  // The mark names the bytes as they are now; the flush keeps it with them.
  Status s = waiting ? out.mark_waiting(name, attach_name, IndexWrite::BEFORE_RENAME)
                     : out.clear_archive(name, IndexWrite::BEFORE_RENAME);
  if (!s.ok()) {
    cannot_replace(env_, name, s);
    return false;
  }
  const std::string temp = copy.temp();
  const std::uint64_t size = copy.size();
  if (s = copy.close_and_release(); !s.ok()) {
    remove_temp(env_, temp);
    cannot_replace(env_, name, s);
    return false;
  }
  batch_.add(std::make_unique<PendingMessage>(env_, temp, name, size, original));
  if (batch_.full()) flush();
  return true;
}

// The messages of one run lie in one folder; the flush of its file system
// covers the copies, their marks and the decoded files alike.
void WriteBackBatch::flush() { batch_.flush(); }

}  // namespace kestrune
