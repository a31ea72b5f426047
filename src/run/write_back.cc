#include "run/write_back.h"

#include "commands/command.h"
#include "marks/done_mark.h"
#include "platform/leftovers.h"
#include "platform/text.h"

namespace kestrune {

namespace {

std::string flushable(const std::string& folder) { return folder.empty() ? "." : folder; }

void left_as_it_was(Report& report, const std::string& name, const std::string& why) {
  report.failure(name + " left as it was: " + why);
}

void cannot_replace(Report& report, const std::string& name, const Status& why) {
  left_as_it_was(report, name, "cannot replace it with its converted text: " + why.message());
}

// Gives the copy what the message has besides its bytes, so that the owner
// can still read it and nothing the user set on it is lost. Returns false
// after saying why when one of them cannot be kept.
// (Each does nothing where no regular file stands at name: the check before
// the rename refuses that.)
bool keep_what_message_has(Report& report, WritableFile& out, const std::string& name) {
  if (Status s = out.keep_owner_of(name); !s.ok()) {
    left_as_it_was(report, name, s.message());
    return false;
  }
  if (Status s = out.keep_mode_of(name); !s.ok()) {  // a private message stays private
    cannot_replace(report, name, s);
    return false;
  }
  // The message's own done-mark describes its old bytes: the copy gets its
  // own below.
  if (Status s = out.keep_xattrs_of(name, OWN_XATTR_PREFIX); !s.ok()) {
    left_as_it_was(report, name, s.message());
    return false;
  }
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

WriteBackBatch::~WriteBackBatch() { flush(); }

bool WriteBackBatch::add(ConvertedCopy& copy, bool waiting, std::string_view attach_name,
                         const std::optional<FileStamp>& original) {
  const std::string& name = copy.name();
  if (env_.is_running_program(name)) {
    cannot_replace(run_.report, name, Status::error("the running program's own file is never replaced"));
    return false;
  }
  WritableFile& out = *copy.file();
  if (!keep_what_message_has(run_.report, out, name)) return false;
  // The mark names the bytes as they are now; the flush keeps it with them.
  Status s = run_.marks.mark_written(out, copy.temp(), name, waiting ? MarkKind::WAITING : MarkKind::DONE,
                                     waiting ? attach_name : std::string_view(), IndexWrite::BEFORE_RENAME);
  if (!s.ok()) {
    cannot_replace(run_.report, name, s);
    return false;
  }
  const std::string temp = copy.temp();
  const std::uint64_t size = copy.size();
  if (s = copy.close_and_release(); !s.ok()) {
    remove_temp(env_, temp);
    cannot_replace(run_.report, name, s);
    return false;
  }
  pending_.push_back(Pending{name, temp, original});
  bytes_ += size;
  if (pending_.size() >= WRITE_BACK_BATCH_FILES || bytes_ >= WRITE_BACK_BATCH_BYTES) flush();
  return true;
}

void WriteBackBatch::flush() {
  if (pending_.empty()) return;
  std::vector<Pending> batch;
  batch.swap(pending_);
  bytes_ = 0;
  // The messages of one run lie in one folder; the flush of its file system
  // covers the copies, their marks and the decoded files alike.
  const std::string folder = folder_of(batch.front().name);
  // The index first, where it is the only record of the marks: written
  // once for the batch, and on disk before any rename.
  Status flushed = run_.marks.write_index(flushable(folder));
  if (flushed.ok()) flushed = env_.sync_fs(flushable(folder));
  if (!flushed.ok()) {
    for (const Pending& p : batch) {
      remove_temp(env_, p.temp);
      run_.marks.forget_mark(p.name);
      cannot_replace(run_.report, p.name, flushed);
    }
    return;
  }
  std::vector<std::string> renamed;
  for (const Pending& p : batch) {
    // Just before the rename, the last moment to see that the message is no
    // longer the file its conversion began with.
    if (p.original) {
      FileStamp now;
      if (!env_.stamp(p.name, &now).ok() || now != *p.original) {
        remove_temp(env_, p.temp);
        run_.marks.forget_mark(p.name);
        // Not a failure: the message is new again, and the next run
        // converts it with what was added.
        run_.report.note(p.name + " left as it was: another program changed it during its conversion");
        continue;
      }
    }
    if (Status s = env_.rename(p.temp, p.name); !s.ok()) {
      remove_temp(env_, p.temp);
      run_.marks.forget_mark(p.name);
      cannot_replace(run_.report, p.name, s);
      continue;
    }
    renamed.push_back(p.name);
  }
  if (renamed.empty()) return;
  if (Status s = env_.sync_dir(flushable(folder)); !s.ok())
    for (const std::string& name : renamed)
      run_.report.failure(name + " written, but its folder could not be flushed to disk: " + s.message());
}

}  // namespace kestrune
