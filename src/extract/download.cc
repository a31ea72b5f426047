// The exchange with the download folder.
//
// Names here keep the case they were made with, and Kestrune itself makes
// kestrune.mm and mlog in lower case, so the move step compares its
// exclusion words without regard to case. A file leaves the current folder
// only after its copy in the download folder is complete and on stable
// storage (FolderCopyBatch says so); when the copy fails the file stays,
// and the command layer has printed one line about it on standard error.
//
// Neither step replaces a file: a fetched copy, and a moved file in the
// download folder, take the first free name ("name.1", ...) where one of
// the same name stands. A moved file keeps its mode.
//
// file_contains takes a file it cannot open as not holding the word, so
// such a file goes to munpack.
#include "extract/download.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "commands/command.h"
#include "marks/dir_search.h"
#include "platform/interrupt.h"
#include "platform/text.h"

namespace kestrune {

namespace {

constexpr std::size_t CHUNK_SIZE = 2000;
constexpr std::string_view ALL_FILES = "*.*";

// The fetch: xcopy /Y DIR/noname.* /m >>mlog, its copies under free names.
Fetch xcopy_fetch(std::string_view download_dir) {
  return Fetch{.dir = std::string(download_dir), .pattern = std::string(FETCH_PATTERN)};
}

// The fetched copies' decoders: uudecode -Y NAME to the console, munpack
// NAME >>mlog.
Decode uudecode_console(std::string_view name) {
  return Decode{.kind = DecoderKind::UUDECODE, .input = std::string(name)};
}

Decode munpack_log(std::string_view name) {
  return Decode{.kind = DecoderKind::MUNPACK, .input = std::string(name), .to_log = true};
}

// A file whose copy is on its way to the download folder, as it stood.
struct Moving {
  std::string name;
  FileStamp before;
};

}  // namespace

bool excluded_from_move(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = name.substr(dot + 1);
    if (starts_with_fold(ext, "EXE") || starts_with_fold(ext, "PLX") ||
        starts_with_fold(ext, "MM"))
      return true;
  }
  return starts_with_fold(name, "MLOG");
}

namespace {

// Whether word lies wholly within chunk at some position.
bool chunk_holds(std::span<const std::uint8_t> chunk, std::string_view word) {
  if (word.empty() || chunk.size() < word.size()) return false;
  const auto first = static_cast<std::uint8_t>(word[0]);
  for (std::size_t pos = 0; pos + word.size() <= chunk.size(); ++pos) {
    if (chunk[pos] != first) continue;
    std::size_t k = 1;
    while (k < word.size() && chunk[pos + k] == static_cast<std::uint8_t>(word[k])) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

// Whether the file is at rest, so that moving it loses nothing: not the
// run's own console, and, unless this run made it, just as it stood when
// the run began (else it is a download in progress, or came meanwhile).
// *stamp: the file now. A file gone meanwhile is passed over.
bool may_move_now(RunState& run, const std::string& name, const FilesAtStart* at_start, FileStamp* stamp) {
  if (!run.env.stamp(name, stamp).ok()) return false;
  if (run.env.console_writes_to(*stamp)) {
    run.report.note(name + " not moved: this run's console is written to it");
    return false;
  }
  if (at_start != nullptr && !at_start->unchanged(name, *stamp) && !run.made.contains(name)) {
    run.report.note(name + " not moved: it was written to during this run and may not be complete yet");
    return false;
  }
  return true;
}

// The fetched copy goes once its decoder has run. One that cannot be
// deleted stays, marked done, so that neither this run's move step nor a
// later run takes it for new and it is not decoded a second time.
void drop_fetched_copy(RunState& run, const std::string& name) {
  const Status removed = run.env.remove(name);
  if (removed.ok()) return;
  const Status marked = run.marks.clear_archive(name);
  if (marked.ok()) {
    run.report.note(name + " left here, marked done: cannot delete it after decoding: " + removed.message());
    return;
  }
  run.report.failure(name + " left here as new: cannot delete it after decoding: " + removed.message() +
                     "; cannot mark it done: " + marked.message());
}

}  // namespace

void fetch_downloads(RunState& run, const Settings& settings) {
  run_command(run, echo_log("copying files from user download"));
  // The copies are new files under free names: a noname.* of this folder
  // (the user's own, or an attachment decoded under such a name) is never
  // replaced, decoded or deleted; only what this fetch made is.
  CommandResult fetched;
  run_command(run, xcopy_fetch(settings.download_dir), &fetched);
  for (const std::string& name : fetched.copied) {
    if (interrupted()) break;
    if (file_contains(run.env, name, "begin")) {
      run_command(run, echo_log("uuencoded file " + name + " processed by UUDECODE"));
      run_command(run, uudecode_console(name));
    } else {
      run_command(run, munpack_log(name));
    }
    drop_fetched_copy(run, name);
  }
}

namespace {

// Deletes here each file whose copy is in the download folder, unless it
// changed since it was looked at (what was written after the copy would be
// lost with it). One that cannot be deleted stays here as new, so that the
// next run moves it once more, beside the copy: a failure.
void remove_moved(RunState& run, const std::vector<std::string>& placed, const std::vector<Moving>& moving,
                  const std::string& download_dir) {
  Env& env = run.env;
  for (const std::string& name : placed) {
    const FileStamp* before = nullptr;
    for (const Moving& m : moving)
      if (m.name == name) before = &m.before;
    FileStamp now;
    if (before == nullptr || !env.stamp(name, &now).ok() || now != *before) {
      run.report.note(name + " left here: it changed after it was copied to " + download_dir);
      continue;
    }
    if (Status s = env.remove(name); !s.ok())
      run.report.failure(name + " left here as new: cannot delete it after its copy to " + download_dir + ": " +
                         s.message());
  }
}

}  // namespace

FilesAtStart FilesAtStart::take(Env& env) {
  FilesAtStart files;
  std::vector<std::string> names;
  // A folder that cannot be listed now offers the move nothing either.
  if (!env.list_dir(std::string(CURRENT_FOLDER), &names).ok()) return files;
  for (const std::string& name : names) {
    if (name.starts_with('.') || excluded_from_move(name)) continue;
    FileStamp st;
    if (env.stamp(name, &st).ok() && st.kind == FileKind::REGULAR) files.stamps_.emplace(name, st);
  }
  return files;
}

bool FilesAtStart::unchanged(const std::string& name, const FileStamp& now) const {
  const auto it = stamps_.find(name);
  return it != stamps_.end() && it->second == now;
}

void move_new_files(RunState& run, const Settings& settings, const FilesAtStart* at_start) {
  Env& env = run.env;
  DirSearch search(env, run.marks, std::string(CURRENT_FOLDER), ALL_FILES);
  FoundFile f;
  // The copies are made durable together, a batch at a time: one flush of
  // the download folder's file system for all of them, then their renames,
  // one flush of the folder, and only then are the files deleted here.
  FolderCopyBatch batch(env, run.report, settings.download_dir);
  std::vector<Moving> moving;
  std::vector<std::string> placed;
  const auto finish = [&] {
    batch.finish(&placed);
    remove_moved(run, placed, moving, settings.download_dir);
    moving.clear();
  };
  while (!interrupted() && search.next(&f)) {
    if (!f.archive || excluded_from_move(f.name)) continue;
    if (env.is_running_program(f.name)) continue;  // the program kept here stays
    FileStamp before;
    if (!may_move_now(run, f.name, at_start, &before)) continue;
    run_command(run, echo_log("copying " + f.name + " to " + settings.download_dir));
    if (!batch.stage(f.name)) continue;
    moving.push_back(Moving{f.name, before});
    if (batch.full()) finish();
  }
  finish();
}

int file_contains(Env& env, const std::string& name, std::string_view word) {
  std::unique_ptr<SequentialFile> file;
  if (!env.open_read(name, &file).ok()) return 0;
  std::array<std::uint8_t, CHUNK_SIZE> chunk;
  std::size_t got = 0;
  do {
    if (!file->read(chunk, &got).ok()) return 0;
    if (chunk_holds(std::span<const std::uint8_t>(chunk.data(), got), word)) return 1;
  } while (got == CHUNK_SIZE);
  return 0;
}

}  // namespace kestrune
