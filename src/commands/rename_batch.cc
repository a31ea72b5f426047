/*
 * Collects closed temporaries and, on flush, turns the whole batch into renamed files behind two
 * disk barriers: the file system before the first rename, the folder after the last. Failures
 * before the first barrier reject the entire batch, while a failed rename costs only that file and
 * its companions. Files still pending at destruction lose their temporaries without any callback.
 */
#include "commands/rename_batch.h"

#include "platform/files.h"
#include "platform/leftovers.h"
#include "platform/text.h"

namespace kestrune {

namespace {

// A file that does not go leaves nothing behind under a hidden name, nor
// do its companions.
void drop(Env& env, PendingFile& file) {
  for (const auto& c : file.companions()) remove_temp(env, c->temp());
  remove_temp(env, file.temp());
}

}  // namespace

Status PendingFile::put_in_place(Env& env, std::string* path) {
  if (placing() == Placing::FREE_NAME) return rename_to_free_name(env, temp(), target(), path);
  *path = target();
  return env.rename(temp(), target());
}

RenameBatch::~RenameBatch() {
  for (const auto& file : pending_) drop(env_, *file);
}

void RenameBatch::add(std::unique_ptr<PendingFile> file) {
  bytes_ += file->bytes();
  pending_.push_back(std::move(file));
}

void RenameBatch::flush() {
  if (pending_.empty()) return;
  std::vector<std::unique_ptr<PendingFile>> batch;
  // Emptying pending_ first means a file added from a callback joins the next batch and leaves the
  // loops below undisturbed.
  batch.swap(pending_);
  bytes_ = 0;
  const std::string folder = folder_of(batch.front()->target());
  Status flushed = before_flush_ ? before_flush_(folder) : Status();
  if (flushed.ok()) flushed = env_.sync_fs(folder);
  if (!flushed.ok()) {
    for (const auto& file : batch) {
      drop(env_, *file);
      for (const auto& c : file->companions()) c->not_placed(flushed);
      file->not_placed(flushed);
    }
    return;
  }
  struct InPlace {
    // Borrowed: batch owns the files and companions until flush() returns.
    PendingFile* file;
    std::string path;
  };
  std::vector<InPlace> renamed;
  for (const auto& file : batch) {
    if (!file->may_rename()) {
      drop(env_, *file);
      file->refused();
      continue;
    }
    // The companions first: a message is in place only with its
    // attachments.
    Status s;
    std::size_t done = 0;
    for (const auto& c : file->companions()) {
      std::string path;
      if (s = c->put_in_place(env_, &path); !s.ok()) {
        remove_temp(env_, c->temp());
        c->not_placed(s);
        break;
      }
      renamed.push_back(InPlace{c.get(), std::move(path)});
      ++done;
    }
    std::string path;
    if (s.ok()) s = file->put_in_place(env_, &path);
    if (!s.ok()) {
      // With three companions and the second failing, done is 1, so the second and third lose
      // their temporaries; the first stays renamed and is still reported after the folder flush.
      // If the file's own rename failed, done equals the companion count and nothing is removed
      // here.
      for (std::size_t i = done; i < file->companions().size(); ++i) remove_temp(env_, file->companions()[i]->temp());
      remove_temp(env_, file->temp());
      file->not_placed(s);
      continue;
    }
    renamed.push_back(InPlace{file.get(), std::move(path)});
  }
  if (renamed.empty()) return;
  if (Status s = env_.sync_dir(folder); !s.ok()) {
    for (const InPlace& p : renamed)
      report_.failure(p.path + " written, but its folder could not be flushed to disk: " + s.message());
    return;
  }
  for (const InPlace& p : renamed) p.file->placed(p.path);
}

}  // namespace kestrune
