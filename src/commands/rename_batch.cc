#include "commands/rename_batch.h"

#include "platform/files.h"
#include "platform/leftovers.h"
#include "platform/text.h"

namespace kestrune {

namespace {

// Renames file into its place; *path receives where it now stands.
Status put_in_place(Env& env, const PendingFile& file, std::string* path) {
  if (file.placing() == Placing::FREE_NAME) return rename_to_free_name(env, file.temp(), file.target(), path);
  *path = file.target();
  return env.rename(file.temp(), file.target());
}

// A file that does not go leaves nothing behind under a hidden name.
void drop(Env& env, const PendingFile& file) { remove_temp(env, file.temp()); }

}  // namespace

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
  batch.swap(pending_);
  bytes_ = 0;
  const std::string folder = folder_of(batch.front()->target());
  Status flushed = before_flush_ ? before_flush_(folder) : Status();
  if (flushed.ok()) flushed = env_.sync_fs(folder);
  if (!flushed.ok()) {
    for (const auto& file : batch) {
      drop(env_, *file);
      file->not_placed(flushed);
    }
    return;
  }
  struct InPlace {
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
    std::string path;
    if (Status s = put_in_place(env_, *file, &path); !s.ok()) {
      drop(env_, *file);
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
