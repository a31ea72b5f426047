#include "run/run.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "commands/command.h"
#include "commands/run_state.h"
#include "extract/download.h"
#include "marks/done_mark.h"
#include "platform/interrupt.h"
#include "platform/leftovers.h"
#include "platform/text.h"
#include "run/args.h"
#include "run/message_cycle.h"
#include "run/modes.h"

namespace kestrune {

// The index's temporary, of the layer below the list of the program's own
// files: a crash must leave none that the sweep of leftovers does not take.
static_assert(MARK_INDEX_TEMP_PREFIX.starts_with(TEMP_PREFIX));

namespace {

constexpr std::string_view OPENING = "\n\n\n\n\n\n\n\n";
constexpr std::string_view USAGE =
    "\n Usage: Kestrune [wincim]\n\n"
    " Kestrune will search automatically for new messages\n"
    " be sure to copy into \\CSERVE\\FCABINET\\BASKET.IN directory";
constexpr std::string_view OPTIONS =
    "\n\n options: d enables DOSCIM coding, otherwise WINCIM coding will be used\n\n\n\n\n";
constexpr std::string_view TITLE =
    "\nKestrune V1.6  INTERNET Header remover, MIME decoder for WINCIM/DOSCIM,";
constexpr std::string_view FINISH = "\n\n    Kestrune finished\n";
constexpr std::string_view VERSION_LINE = "kestrune 1.6\n";

// The download folder is checked once, before any file is touched, so that
// a mistyped path stops the run instead of failing for every file. The
// fetch marks the files it took there, so it must take the mark as well.
Status check_download_folder(RunState& run, const std::string& dir) {
  Env& env = run.env;
  if (env.kind(dir + "/.") != FileKind::DIRECTORY)
    return Status::error(env.kind(dir) == FileKind::MISSING ? "no such folder" : "not a folder");
  return run.marks.check_archive_support(dir);
}

void remove_tmp_file(RunState& run) {
  if (Status s = run.env.remove(std::string(TMP_FILE)); !s.ok())
    run.report.failure(std::string(TMP_FILE) + " not deleted: " + s.message());
}

// The end of a run that a stop signal cut short, at a safe point: every
// message is as it was or done, and the only temporary left is TMP_FILE.
int stop_run(RunState& run) {
  remove_tmp_file(run);
  run.marks.save_marks();  // index entries not yet written, if any search left some
  const int sig = interrupt_signal();
  run.report.note("run stopped by " + signal_name(sig) + ": what is not done yet is left for the next run");
  return EXIT_SIGNAL_BASE + sig;
}

// The stamp of the folder dir, a link to it followed.
bool folder_stamp(Env& env, const std::string& dir, FileStamp* st) {
  return env.stamp(join_path(dir, "."), st).ok();
}

// Whether dir is the current folder itself, reached by whatever path.
bool is_current_folder(Env& env, const std::string& dir) {
  FileStamp here, there;
  return env.stamp(std::string(CURRENT_FOLDER), &here).ok() && folder_stamp(env, dir, &there) &&
         same_file(here, there);
}

// Takes dir's folder lock, waiting for another run that holds it after
// saying so (waiting_line). Fails when the lock cannot be had, or a stop
// signal ended the wait.
Status take_lock(RunState& run, const std::string& dir, std::string_view waiting_line,
                 std::unique_ptr<FolderLock>* lock) {
  Env& env = run.env;
  Status s = env.lock_folder(dir, false, lock);
  if (!s.ok() || *lock) return s;
  run.report.note(waiting_line);
  return env.lock_folder(dir, true, lock);
}

// Whether the folder dir comes before the folder other in the order every
// run takes folder locks in: by device, then inode (links followed).
bool locks_before(Env& env, const std::string& dir, const std::string& other) {
  FileStamp a, b;
  if (!folder_stamp(env, dir, &a) || !folder_stamp(env, other, &b)) return false;
  return a.device != b.device ? a.device < b.device : a.inode < b.inode;
}

constexpr std::string_view WAITING_HERE = "waiting: another run of kestrune is working in this folder";

// Takes the download folder's lock, with this folder's (*here) held. A run
// only ever waits for a folder that comes after every folder it holds, so
// that two in-baskets that are each other's download folder take turns
// instead of waiting for each other for ever: when the download folder
// comes first and is taken, this folder's lock is let go while the run
// waits (its messages are written back, nothing of it is half done), and
// both are then taken in order. Fails when a lock cannot be had; *here is
// empty after a failure while it was let go.
Status lock_both(RunState& run, const std::string& dir, std::unique_ptr<FolderLock>* here,
                 std::unique_ptr<FolderLock>* lock) {
  Env& env = run.env;
  Status s = env.lock_folder(dir, false, lock);
  if (!s.ok() || *lock) return s;
  run.report.note("waiting: another run of kestrune is working in the download folder " + dir);
  if (!locks_before(env, dir, std::string(CURRENT_FOLDER))) return env.lock_folder(dir, true, lock);
  here->reset();
  if (s = env.lock_folder(dir, true, lock); !s.ok()) return s;
  return take_lock(run, std::string(CURRENT_FOLDER), WAITING_HERE, here);
}

// Locks the download folder for phases 2 to 4. Returns false, after
// saying why, when it cannot be used (or a stop signal ended the wait);
// then *here may have been let go (see lock_both).
bool lock_download_folder(RunState& run, const std::string& dir, std::unique_ptr<FolderLock>* here,
                          std::unique_ptr<FolderLock>* lock) {
  const Status s = lock_both(run, dir, here, lock);
  if (interrupted()) return false;
  if (!*here) {
    run.report.failure("cannot lock this folder against another run (" + s.message() +
                       "); the download folder " + dir + " was not used");
    return false;
  }
  if (!s.ok()) {
    run.report.failure("download folder " + dir + " not used: " + s.message());
    return false;
  }
  // Again under the lock: the path may lead elsewhere by now.
  if (is_current_folder(run.env, dir)) {
    run.report.failure("download folder " + dir + " not used: it is the current folder");
    return false;
  }
  remove_leftovers(run.env, dir, TEMP_PREFIX);
  return true;
}

// Phase 2, where the download folder can keep done-marks: without them
// every run would fetch and decode the same files again, over the user's
// own edits of what came out.
void fetch_where_marks_kept(RunState& run, const Settings& settings) {
  if (Status marks = run.marks.check_archive_support(settings.download_dir); !marks.ok()) {
    run.report.failure("download folder " + settings.download_dir +
                       " not fetched from: it cannot keep the done-mark of fetched files (" + marks.message() +
                       ")");
    return;
  }
  fetch_downloads(run, settings);
}

// The command line's answers that need no run: a refused option, the
// version line, the help text; else the opening texts, and the exit code
// is empty. Examined before the opening texts, so that a refused command
// line and the version line show nothing else.
std::optional<int> answer_before_run(RunState& run, const Args& parsed) {
  Env& env = run.env;
  if (!parsed.refused.empty()) {
    run.report.failure("unknown option " + parsed.refused +
                       " (kestrune --help shows the usage); nothing was touched");
    return EXIT_REFUSED;
  }
  if (parsed.version && !parsed.help) {
    env.print(VERSION_LINE);
    return EXIT_DONE;
  }
  if (!parsed.mode_refused.empty()) {
    run.report.failure(parsed.mode_refused + " (kestrune --help shows the usage); nothing was touched");
    return EXIT_REFUSED;
  }
  // The commands beside the run: their own text, none of the run's.
  if (!parsed.help) {
    switch (parsed.mode) {
      case Mode::UNDO: return undo_messages(run, parsed.undo_names);
      case Mode::STATUS: return show_status(run);
      case Mode::DRY_RUN: return dry_run(run, parsed.settings);
      case Mode::RUN: break;
    }
  }
  env.print(OPENING);
  if (parsed.help) {
    env.print(USAGE);
    env.print(OPTIONS);
  }
  env.print(TITLE);
  if (parsed.help) return EXIT_HELP;
  for (const std::string& warning : parsed.warnings) run.report.note(warning);
  return std::nullopt;
}

// The refusals before any file is touched, each with its one line and exit
// code; empty when the run may go on.
std::optional<int> refusal(RunState& run, const Settings& settings) {
  Report& report = run.report;
  const bool with_downloads = !settings.download_dir.empty();
  // Moving the files of a folder into itself would delete them.
  if (with_downloads && is_current_folder(run.env, settings.download_dir)) {
    report.failure("download folder " + settings.download_dir +
                   " refused: it is the current folder; nothing was done");
    return EXIT_REFUSED;
  }
  // The archive attribute is the only record of which messages are done.
  // Where it cannot be kept, every run would convert every message again,
  // and quoted-printable text decoded twice is ruined: refuse up front. So
  // too where files can be made but not renamed or removed (append-only):
  // every run would leave its hidden files there and convert nothing.
  if (Status s = run.marks.check_archive_support(std::string(CURRENT_FOLDER)); !s.ok()) {
    report.failure("cannot keep the done-mark of messages here (" + s.message() + "); nothing was converted");
    return EXIT_NO_MARKS;
  }
  if (with_downloads) {
    if (Status s = check_download_folder(run, settings.download_dir); !s.ok()) {
      report.failure("cannot use the download folder " + settings.download_dir + " (" + s.message() +
                     "); nothing was converted");
      return EXIT_REFUSED;
    }
  }
  return std::nullopt;
}

// What the phases of one run share, under this folder's lock.
struct Phases {
  RunState& run;
  const Settings& settings;
  FilesAtStart at_start;                      // with a download folder: the files before the run
  std::unique_ptr<FolderLock> lock;           // this folder's
  std::unique_ptr<FolderLock> download_lock;  // the download folder's, for phases 2 to 4
  bool exchange = false;                      // the download folder is locked and used
};

// One step of the run. Returns false when nothing more may be touched here
// (this folder's lock was let go and not taken again). After each step a
// stop signal ends the run.
using PhaseStep = bool (*)(Phases&);

// Phase 1.
bool convert_phase(Phases& p) {
  convert_messages(p.run, p.settings);
  return true;
}

// The download folder's lock, for phases 2 to 4.
bool lock_phase(Phases& p) {
  p.exchange = !p.settings.download_dir.empty() &&
               lock_download_folder(p.run, p.settings.download_dir, &p.lock, &p.download_lock);
  return p.lock != nullptr;
}

// Phase 2.
bool fetch_phase(Phases& p) {
  if (p.exchange) fetch_where_marks_kept(p.run, p.settings);
  return true;
}

// Phases 3 and 4. TMP_FILE is deleted before the move step, which would
// otherwise carry this new file off to the download folder.
bool clean_and_move_phase(Phases& p) {
  remove_tmp_file(p.run);
  if (p.exchange) move_new_files(p.run, p.settings, &p.at_start);
  return true;
}

constexpr PhaseStep PHASES[] = {convert_phase, lock_phase, fetch_phase, clean_and_move_phase};

}  // namespace

int run(RunState& state, std::span<const std::string> args) {
  const Args parsed = parse_args(args);
  if (const std::optional<int> answered = answer_before_run(state, parsed)) return *answered;
  const Settings& settings = parsed.settings;
  if (const std::optional<int> refused = refusal(state, settings)) return *refused;

  // Two runs at once would convert the same messages into each other.
  Phases phases{.run = state, .settings = settings, .at_start = {}, .lock = {}, .download_lock = {}};
  const Status locked = take_lock(state, std::string(CURRENT_FOLDER), WAITING_HERE, &phases.lock);
  if (interrupted()) return stop_run(state);
  if (!locked.ok()) {
    state.report.failure("cannot lock this folder against another run (" + locked.message() +
                         "); nothing was converted");
    return EXIT_REFUSED;
  }
  remove_leftovers(state.env, std::string(CURRENT_FOLDER), TEMP_PREFIX);
  prune_originals(state, std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count());
  // Taken once the lock is held, before this run touches a file: the move
  // step leaves a file that has changed since (a download in progress).
  if (!settings.download_dir.empty()) phases.at_start = FilesAtStart::take(state.env);

  for (const PhaseStep step : PHASES) {
    const bool go_on = step(phases);
    if (interrupted()) return stop_run(state);
    if (!go_on) return EXIT_UNDONE;
  }
  state.marks.save_marks();  // index entries not yet written, if any search left some
  state.env.print(FINISH);
  return state.report.failures() > 0 ? EXIT_UNDONE : EXIT_DONE;
}

int run(Env& env, std::span<const std::string> args) {
  RunState state(env);
  return run(state, args);
}

}  // namespace kestrune
