#include "commands/command.h"

#include <cstdint>
#include <memory>

#include "marks/dir_search.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/leftovers.h"
#include "platform/text.h"

namespace kestrune {

namespace {

// Failure lines tell what was not done to which file, in the user's words.
bool fail(Report& report, std::string_view what) {
  report.failure(what);
  return false;
}

constexpr std::string_view NOT_ON_PATH = " not found on PATH";

}  // namespace

std::string_view program_of(DecoderKind kind) { return kind == DecoderKind::MUNPACK ? "munpack" : "uudecode"; }

std::string_view package_of(DecoderKind kind) { return kind == DecoderKind::MUNPACK ? "mpack" : "sharutils"; }

namespace {

// ---- The atomic copy ----

enum class CopyEnd {
  DONE,
  FAILED,          // status says why
  SOURCE_CHANGED,  // the source was written to while it was copied
  SAME_FILE,       // source and target are one file
};

// How a copy is made.
struct CopyHow {
  bool steady_source = false;  // the source may not change while it is copied
  // Written and closed under its temporary name (CopyOutcome::temp), but
  // neither flushed nor put in place: a batch does both for many copies.
  bool stage_only = false;
};

struct CopyOutcome {
  CopyEnd end = CopyEnd::DONE;
  Status status;
  std::string written;      // the name it got (target, or target.N)
  std::string temp;         // stage_only: the temporary that holds the copy
  std::uint64_t bytes = 0;  // the bytes copied
};

// Writes all of src into the open file and flushes it to stable storage
// (unless the copy is only staged); *copied receives the bytes written.
// *changed tells that src, read steadily, changed on the way: it grew or
// shrank, was written to, or a file was put in its place.
Status fill_temp(Env& env, const std::string& src, const CopyHow& how, WritableFile& out, bool* changed,
                 std::uint64_t* copied) {
  *changed = false;
  std::unique_ptr<SequentialFile> in;
  Status s = env.open_read(src, &in);
  if (!s.ok()) return s;
  FileStamp before;
  if (how.steady_source && !(s = in->stamp(&before)).ok()) return s;
  bool read_failed = false;
  s = copy_data(*in, out, 0, copied, &read_failed);
  if (!s.ok()) return s;
  if (how.steady_source) {
    FileStamp after, at_path;
    if (!(s = in->stamp(&after)).ok()) return s;
    *changed = after != before || !env.stamp(src, &at_path).ok() || at_path != before;
    if (*changed) return s;
  }
  return how.stage_only ? s : out.sync();
}

// Whether src and target are the same file by two paths (a folder reached
// twice), where a copy would replace the source by itself.
bool one_file(Env& env, const std::string& src, const std::string& target) {
  FileStamp a, b;
  return env.stamp(src, &a).ok() && env.stamp(target, &b).ok() && same_file(a, b);
}

// Makes a complete new copy of src at target, or at the first free name
// beside it when a file or a link stands there (nothing is replaced):
// written under a temporary name in target's folder, renamed into place,
// the folder flushed, so that the name holds all of the copy or nothing.
// The copy keeps the mode of src, so a private attachment stays private
// and a program stays runnable. A copy onto its own source is refused.
CopyOutcome copy_atomically(Env& env, const std::string& src, const std::string& target, const CopyHow& how) {
  CopyOutcome o;
  if (one_file(env, src, target)) {
    o.end = CopyEnd::SAME_FILE;
    return o;
  }
  const std::string folder = folder_of(target);
  std::string temp;
  std::unique_ptr<WritableFile> out;
  o.status = create_hidden_temp(env, folder, &temp, &out);
  if (!o.status.ok()) {
    o.end = CopyEnd::FAILED;
    return o;
  }
  o.status = out->keep_mode_of(src);
  bool source_changed = false;
  if (o.status.ok()) o.status = fill_temp(env, src, how, *out, &source_changed, &o.bytes);
  if (!o.status.ok()) o.end = CopyEnd::FAILED;
  else if (source_changed) o.end = CopyEnd::SOURCE_CHANGED;
  if (Status closed = out->close(); o.end == CopyEnd::DONE && !closed.ok()) {
    o.end = CopyEnd::FAILED;
    o.status = closed;
  }
  out.reset();
  if (o.end == CopyEnd::DONE && how.stage_only) {
    o.temp = temp;
    return o;
  }
  if (o.end == CopyEnd::DONE) {
    o.status = rename_to_free_name(env, temp, target, &o.written);
    if (!o.status.ok()) o.end = CopyEnd::FAILED;
  }
  if (o.end != CopyEnd::DONE) {
    remove_temp(env, temp);
    return o;
  }
  o.status = env.sync_dir(folder);
  if (!o.status.ok()) o.end = CopyEnd::FAILED;
  return o;
}

// The line for a copy that refused to go ahead: a source still being
// written (a note: it stays for a later run), or a target that is the
// source itself. Returns false, as the copy did not take place.
bool refused_copy(Report& report, CopyEnd end, const std::string& src, const std::string& target) {
  if (end == CopyEnd::SOURCE_CHANGED)
    report.note(src + " not moved: it changed while it was copied");
  else
    report.failure(src + " not copied: " + target + " is the same file");
  return false;
}

// ---- The commands ----

bool run_xcopy(RunState& run, const Fetch& cmd, CommandResult* result) {
  Env& env = run.env;
  // The folder as the line names it, in the failure lines too.
  const std::string source = join_path(cmd.dir, cmd.pattern);
  const std::string dir = folder_of(source);
  std::string pattern = last_component(source);
  if (pattern.empty()) pattern = "*.*";

  bool all_done = true;
  DirSearch search(env, run.marks, dir, pattern);
  FoundFile f;
  while (!interrupted() && search.next(&f)) {
    if (cmd.only_new && !f.archive) continue;
    const std::string src = join_path(dir, f.name);
    const CopyOutcome o = copy_atomically(env, src, f.name, CopyHow{});
    Status s = o.status;
    if (o.end == CopyEnd::SAME_FILE) s = Status::error("it is the same file as " + src);
    if (o.end == CopyEnd::DONE && result != nullptr) result->copied.push_back(o.written);
    // The source is marked fetched only once its copy is complete.
    if (s.ok() && cmd.only_new) s = run.marks.clear_archive(src);
    if (!s.ok()) all_done = fail(run.report, s.describe(f.name + " not fetched from " + dir));
  }
  if (!search.status().ok())
    return fail(run.report, search.status().describe("cannot look for new files in " + dir));
  return all_done;
}

bool run_attrib(RunState& run, const Attrib& cmd) {
  const Status s = run.marks.clear_archive(cmd.name);
  return s.ok() || fail(run.report, cmd.name + " not marked done: " + s.message());
}

bool run_echo(RunState& run, const Echo& cmd) {
  const std::string line = cmd.text + "\n";
  if (!cmd.to_log) {
    run.env.print(line);
    return true;
  }
  return add_to_log(run.env, run.report, line);
}

bool run_decoder_command(RunState& run, const Decode& cmd, CommandResult* result) {
  DecodeOutcome outcome;
  const Status s = run_decoder(run.env, run.report, cmd.kind, cmd.input, cmd.to_log, &outcome,
                               DecodePlacing{.hold = cmd.hold, .download_dir = cmd.download_dir,
                                             .shared = &run.decode_folder},
                               run.decoder_limit);
  for (const StoredFile& f : outcome.stored)
    if (!f.already_there) run.made.note(f.stored);
  if (result != nullptr) {
    result->stored = std::move(outcome.stored);
    result->held = std::move(outcome.held);
    result->verdict_on_content = outcome.verdict_on_content;
  }
  const std::string program(program_of(cmd.kind));
  if (s.ok()) return true;
  std::string reason = s.message();
  if (reason == program + std::string(NOT_ON_PATH))
    reason = program + " not found (install the package " + std::string(package_of(cmd.kind)) + ")";
  if (cmd.caller_reports) {
    if (result != nullptr) result->failure = reason;
    return false;
  }
  // Nothing was decoded: the message is not converted.
  if (!cmd.for_message.empty()) {
    left_as_it_was(run.report, cmd.for_message, reason);
    return false;
  }
  return fail(run.report, cmd.input + " not decoded: " + reason);
}

// The line about a file the move step could not put into dir.
bool not_moved(Report& report, const std::string& name, const std::string& dir, const std::string& reason) {
  return fail(report, name + " not moved to " + dir + ": " + reason);
}

// A copy on its way into the download folder under a free name; its
// source is told placed only once the copy is on stable storage.
class StagedCopy final : public PendingFile {
 public:
  StagedCopy(Report& report, const std::string& dir, std::string name, std::string temp, std::string target,
             std::uint64_t bytes, std::vector<std::string>& placed)
      : PendingFile(std::move(temp), std::move(target), Placing::FREE_NAME, bytes),
        report_(report),
        dir_(dir),
        name_(std::move(name)),
        placed_(placed) {}

  void not_placed(const Status& why) override { not_moved(report_, name_, dir_, why.message()); }
  void placed(const std::string& /*path*/) override { placed_.push_back(name_); }

 private:
  Report& report_;
  const std::string& dir_;
  std::string name_;
  std::vector<std::string>& placed_;
};

}  // namespace

bool FolderCopyBatch::stage(const std::string& name) {
  if (const Status s = leads_to_folder(env_, dir_); !s.ok()) return not_moved(report_, name, dir_, s.message());
  const std::string target = join_path(dir_, last_component(name));
  const CopyOutcome o = copy_atomically(env_, name, target, CopyHow{.steady_source = true, .stage_only = true});
  switch (o.end) {
    case CopyEnd::DONE:
      batch_.add(std::make_unique<StagedCopy>(report_, dir_, name, o.temp, target, o.bytes, placed_));
      return true;
    case CopyEnd::SOURCE_CHANGED:
    case CopyEnd::SAME_FILE: return refused_copy(report_, o.end, name, target);
    default: return not_moved(report_, name, dir_, o.status.message());
  }
}

void FolderCopyBatch::finish(std::vector<std::string>* placed) {
  placed_.clear();
  batch_.flush();
  *placed = std::move(placed_);
  placed_.clear();
}

Status create_hidden_temp(Env& env, std::string_view folder, std::string* temp,
                          std::unique_ptr<WritableFile>* file) {
  // Hidden, so that no directory search ever offers a half-made copy.
  return create_unique(env, folder, COPY_TEMP_PREFIX, temp, file);
}

bool run_command(RunState& run, const Command& cmd, CommandResult* result) {
  if (result != nullptr) *result = CommandResult{};
  if (const auto* f = std::get_if<Fetch>(&cmd)) return run_xcopy(run, *f, result);
  if (const auto* a = std::get_if<Attrib>(&cmd)) return run_attrib(run, *a);
  if (const auto* e = std::get_if<Echo>(&cmd)) return run_echo(run, *e);
  return run_decoder_command(run, std::get<Decode>(cmd), result);
}

Echo echo_log(std::string_view text) { return Echo{.text = std::string(text), .to_log = true}; }

}  // namespace kestrune
