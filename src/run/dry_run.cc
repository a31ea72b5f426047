#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "commands/command.h"
#include "commands/own_files.h"
#include "convert/block.h"
#include "convert/block_loop.h"
#include "convert/conv_state.h"
#include "convert/converter.h"
#include "extract/attachment_check.h"
#include "extract/download.h"
#include "marks/dir_search.h"
#include "platform/folder_probe.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "run/file_source.h"
#include "run/modes.h"
#include "run/run.h"

namespace kestrune {

namespace {

// The converted bytes go nowhere: only what the conversion found is told.
class DroppingSink final : public ByteSink {
 public:
  bool write(std::span<const std::uint8_t>) override { return true; }
};

std::string_view coding_word(Coding coding) { return coding == CODING_DOSCIM ? "DOSCIM" : "WINCIM"; }

// Whether the conversion dropped an Internet header.
bool header_removed(HeaderState s) { return s == HS_SKIPPING || s == HS_BODY_LF || s == HS_BODY_CRLF; }

// What the run would do with the converted message, from the state its
// conversion left (as finish_message reads it).
std::string converted_line(Env& env, const std::string& name, const Settings& settings, const ConvState& state) {
  std::string line = name + ": would be converted in " + std::string(coding_word(settings.coding)) + " coding, " +
                     (header_removed(state.header_state) ? "Internet header removed" : "no Internet header");
  const std::string attach(state.attach_name.view());
  if (state.body_coding > BC_QUOTED) {
    // As the run's decoder step finds its program missing.
    const DecoderKind kind = state.body_coding == BC_UUENCODE ? DecoderKind::UUDECODE : DecoderKind::MUNPACK;
    const std::string program(program_of(kind));
    if (!env.program_found(program))
      return name + ": would be left as it came: " + program + " not found (install the package " +
             std::string(package_of(kind)) + ")";
    line += ", its attachment " + (attach.empty() ? std::string("without a name") : attach) + " decoded by " +
            (state.body_coding == BC_UUENCODE ? "uudecode" : "munpack");
  } else if (!attach.empty()) {
    line += attachment_arrived(env, attach, settings.download_dir) ? ", naming " + attach + ", which is here"
                                                                   : ", waiting for " + attach;
  }
  return line;
}

// Why the run would leave the message as it came before converting it, or
// "" (as finish_message and the write-back see it).
std::string why_left(Env& env, const std::string& name) {
  if (env.is_running_program(name)) return "the running program's own file is never replaced";
  EntryFlags flags;
  if (!env.entry_flags(name, &flags).ok()) return {};
  const std::string why = locked_reason(flags);
  return why.empty() ? why : "cannot replace it with its converted text: " + why;
}

// The conversion of the message name as the run makes it, its bytes
// dropped; the line that tells what the run would do.
std::string message_line(Env& env, const Settings& settings, Block& b, std::span<std::uint8_t> ahead, ConvState& state,
                         const std::string& name) {
  if (const std::string why = why_left(env, name); !why.empty()) return name + ": would be left as it came: " + why;
  std::unique_ptr<SequentialFile> message;
  if (Status s = env.open_read(name, &message); !s.ok())
    return name + ": would be left as it came: cannot read " + name + ": " + s.message();
  state.reset();
  std::string console;  // the run's console text: not this command's
  MessageConverter conversion(settings, state, console);
  FileSource source(*message, ahead);
  DroppingSink sink;
  if (convert_blocks(conversion, state, b, source, sink) == LoopResult::READ_FAILED)
    return name + ": would be left as it came: cannot read " + name + ": " + source.status().message();
  return converted_line(env, name, settings, state);
}

// Phase 1 as convert_messages takes the messages up.
void list_messages(RunState& run, DoneMarks& looking, const Settings& settings, std::string* out) {
  Env& env = run.env;
  auto block = std::make_unique<Block>();
  auto ahead = std::make_unique<FilePiece>();  // the piece of a message read ahead
  ConvState state;
  DirSearch search(env, looking, std::string(CURRENT_FOLDER), MESSAGE_PATTERN);
  FoundFile found;
  while (!interrupted() && search.next(&found)) {
    if (!found.archive) continue;
    if (found.waiting) {
      *out += found.name + (attachment_arrived(env, found.attach_name, settings.download_dir)
                                ? ": " + found.attach_name + " has arrived, would be marked done\n"
                                : ": waiting for " + found.attach_name + "\n");
      continue;
    }
    if (found.failed) {
      *out += found.name + ": would be left as it came: its attachment could not be decoded (" + found.failure + ")\n";
      continue;
    }
    *out += message_line(env, settings, *block, ahead->bytes, state, found.name) + "\n";
  }
  if (!search.status().ok())
    run.report.failure("cannot list the messages of this folder: " + search.status().message());
}

// Phase 4 as move_new_files takes the files up; the attachments the run
// would decode are not there yet, and TMP_FILE is deleted before it.
void list_moves(Env& env, DoneMarks& looking, const Settings& settings, std::string* out) {
  DirSearch search(env, looking, std::string(CURRENT_FOLDER), "*.*");
  FoundFile f;
  while (!interrupted() && search.next(&f)) {
    if (!f.archive || excluded_from_move(f.name) || equal_fold(f.name, TMP_FILE)) continue;
    if (env.is_running_program(f.name)) continue;
    *out += f.name + ": would be moved to " + settings.download_dir + "\n";
  }
}

}  // namespace

int dry_run(RunState& run, const Settings& settings) {
  Env& env = run.env;
  Report& report = run.report;
  const std::string& dl = settings.download_dir;
  if (!dl.empty()) {
    FileStamp here, there;
    if (env.stamp(std::string(CURRENT_FOLDER), &here).ok() && env.stamp(join_path(dl, "."), &there).ok() &&
        same_file(here, there)) {
      report.failure("download folder " + dl + " refused: it is the current folder; nothing was done");
      return EXIT_REFUSED;
    }
    if (env.kind(dl + "/.") != FileKind::DIRECTORY) {
      report.failure("cannot use the download folder " + dl + " (" +
                     (env.kind(dl) == FileKind::MISSING ? "no such folder" : "not a folder") + "); nothing was done");
      return EXIT_REFUSED;
    }
  }
  // Read as they stand: a lookup must not bring a record up to date.
  DoneMarks looking(env, report);
  looking.set_read_only();
  std::string out;
  list_messages(run, looking, settings, &out);
  if (!dl.empty()) list_moves(env, looking, settings, &out);
  env.print(out);
  if (interrupted()) return EXIT_SIGNAL_BASE + interrupt_signal();
  return report.failures() > 0 ? EXIT_UNDONE : EXIT_DONE;
}

}  // namespace kestrune
