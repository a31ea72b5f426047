#include <memory>
#include <string>

#include "commands/command.h"
#include "commands/own_files.h"
#include "marks/dir_search.h"
#include "marks/done_mark.h"
#include "marks/originals.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/leftovers.h"
#include "platform/text.h"
#include "run/modes.h"
#include "run/run.h"

namespace kestrune {

namespace {

void not_restored(Report& report, const std::string& name, const std::string& why) {
  report.failure(name + " not restored: " + why);
}

// Why name is not a message of this folder that may be restored, or "".
// A path would reach beyond the folder the lock and the store belong to.
std::string why_not_a_message(Env& env, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.starts_with('.') ||
      !pattern_matches(MESSAGE_PATTERN, name))
    return "not the name of a message file (*.PLX) of this folder";
  switch (env.kind(name)) {
    case FileKind::REGULAR: return {};
    case FileKind::MISSING: return "no such file";
    // A link is never followed: restoring through it would write elsewhere.
    case FileKind::SYMLINK: return "a symbolic link, which is never followed";
    default: return "not a regular file";
  }
}

// Why the records of the file name no kept original of its bytes, or "";
// *original receives the one they name.
std::string why_no_original(const MarkView& view, ContentHash* original) {
  if (view.state == MarkState::NEW)
    return view.changed ? "its bytes have changed since its conversion" : "it was never converted";
  if (!view.original) return "no original of it was kept (it was converted before originals were kept)";
  *original = *view.original;
  return {};
}

// Writes the kept original of name (entry, whose bytes hash to original)
// into a hidden temporary beside it with what the message has besides its
// bytes, flushed, and renames it over the message, which must still be the
// file of stamp. The message is untouched on any failure.
Status put_back(Env& env, const std::string& name, const std::string& entry, const ContentHash& original,
                const FileStamp& stamp) {
  std::unique_ptr<SequentialFile> in;
  if (Status s = env.open_read(entry, &in); !s.ok()) return s;
  std::string temp;
  std::unique_ptr<WritableFile> out;
  if (Status s = create_hidden_temp(env, CURRENT_FOLDER, &temp, &out); !s.ok()) return s;
  std::uint64_t copied = 0;
  bool read_failed = false;
  Status s = copy_data(*in, *out, 0, &copied, &read_failed);
  ContentHash written;
  // The entry was checked; bytes that differ now were changed meanwhile.
  if (s.ok() && (!out->written_hash(&written) || !(written == original)))
    s = Status::error("its kept original changed while it was read");
  if (s.ok()) s = out->keep_owner_of(name);
  if (s.ok()) s = out->keep_mode_of(name);
  // The message's done-mark describes its converted bytes: left out.
  if (s.ok()) s = out->keep_xattrs_of(name, OWN_XATTR_PREFIX);
  if (s.ok()) s = out->sync();
  if (Status closed = out->close(); s.ok()) s = closed;
  out.reset();
  FileStamp now;
  if (s.ok() && (!env.stamp(name, &now).ok() || !(now == stamp)))
    s = Status::error("another program changed it meanwhile");
  if (s.ok()) s = env.rename(temp, name);
  if (!s.ok()) {
    remove_temp(env, temp);
    return s;
  }
  return env.sync_dir(std::string(CURRENT_FOLDER));
}

// Restores one message, or says why not.
void undo_one(RunState& run, DoneMarks& looking, OriginalStore& store, const std::string& name) {
  Env& env = run.env;
  if (const std::string why = why_not_a_message(env, name); !why.empty()) return not_restored(run.report, name, why);
  FileStamp stamp;
  if (Status s = env.stamp(name, &stamp); !s.ok()) return not_restored(run.report, name, s.message());
  ContentHash original;
  if (const std::string why = why_no_original(looking.inspect(name), &original); !why.empty())
    return not_restored(run.report, name, why);
  std::string damaged;
  if (store.check(original, &damaged) != EntryCheck::GOOD) return not_restored(run.report, name, damaged);
  if (Status s = put_back(env, name, store.entry(original), original, stamp); !s.ok())
    return not_restored(run.report, name, "cannot replace it with its original: " + s.message());
  // New again: the next run converts it. Its attribute went with the
  // converted file.
  run.marks.forget_mark(name);
  env.print(name + ": restored\n");
}

}  // namespace

int undo_messages(RunState& run, std::span<const std::string> names) {
  Env& env = run.env;
  // A run converting these messages meanwhile would replace what is put back.
  std::unique_ptr<FolderLock> lock;
  Status locked = env.lock_folder(std::string(CURRENT_FOLDER), false, &lock);
  if (locked.ok() && !lock) {
    run.report.note("waiting: another run of kestrune is working in this folder");
    locked = env.lock_folder(std::string(CURRENT_FOLDER), true, &lock);
  }
  if (interrupted()) return EXIT_SIGNAL_BASE + interrupt_signal();
  if (!locked.ok()) {
    run.report.failure("cannot lock this folder against a run (" + locked.message() + "); nothing was restored");
    return EXIT_REFUSED;
  }
  // The records are read as they stand: only the restored messages' index
  // entries are written (run.marks).
  DoneMarks looking(env, run.report);
  looking.set_read_only();
  OriginalStore store(env, std::string(CURRENT_FOLDER));
  for (const std::string& name : names) {
    if (interrupted()) break;
    undo_one(run, looking, store, name);
  }
  run.marks.save_marks();
  if (interrupted()) return EXIT_SIGNAL_BASE + interrupt_signal();
  return run.report.failures() > 0 ? EXIT_UNDONE : EXIT_DONE;
}

}  // namespace kestrune
