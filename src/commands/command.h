// The command layer: Kestrune's own small interpreter of exactly the command
// lines the program issues (XCOPY, ATTRIB, ECHO, and the decoders munpack
// and uudecode). A command is a typed value (Fetch, Echo, Attrib, Decode)
// whose file names are fields, never split or parsed, so a file name with
// blanks, quotes or shell characters reaches the right file and runs
// nothing. No command is ever made into a line, and none reaches a shell.
//
// XCOPY, ATTRIB and ECHO run in-process and are silent on success. The
// decoders run as processes found on PATH (see decoder.h).
//
// The commands, by the DOS lines they stand for:
//   xcopy /Y DIR/PATTERN [/m]
//                      Copies every regular file of DIR matching PATTERN
//                      (only the last "/" component is a pattern) into the
//                      current folder. Nothing that stands here is
//                      replaced: a copy takes its source's name, or the
//                      first free one of name.1, name.2, ... Each copy is
//                      written under a hidden temporary name, flushed to
//                      disk and renamed into place, and the folder is
//                      flushed: a name holds all of a copy or nothing. The
//                      copies are new files, their archive attribute set,
//                      with their source's mode. With /m only files whose
//                      archive attribute is set are copied, and each
//                      source's attribute is cleared once its copy is
//                      complete. A file that fails is reported, the others
//                      are still copied.
//   attrib -a NAME     Clears the archive attribute of the file NAME.
//   echo TEXT          Writes TEXT and a line
//                      feed, appended to LOG_FILE with to_log (never through
//                      a link standing there), else to the console.
//   munpack NAME, uudecode [-Y] NAME
//                      run_decoder() on NAME, standard output to LOG_FILE
//                      with to_log. "-Y" (replace without asking) is taken
//                      and not passed on: a decoded file never replaces
//                      one (decoder.h).
// The in-process commands write nothing to LOG_FILE but ECHO's text:
// on success they are silent, and their failures go to standard error.
//
// Failures. Whenever run_command returns false it has printed exactly one
// line on standard error (a decoder may have printed its own lines too),
// "kestrune: " + what was not done to which file + ": " + reason, where
// reason is the system's text for the error ("No space left on device") or
// the decoder layer's:
//   xcopy                    "NAME not fetched from DIR: REASON" per file
//                            (a source that is the very file its copy
//                            would be: "it is the same file as DIR/NAME"),
//                            "cannot look for new files in DIR: REASON"
//   attrib -a NAME           "NAME not marked done: REASON"
//   decoders, for_message M  "M left as it was: REASON" when the decoder
//                            could not run ("uudecode not found (install
//                            the package sharutils)") or did not end well
//                            ("uudecode failed with exit status 2:
//                            kestrune.mm: Short file", see decoder.h)
//   decoders, else on NAME   "NAME not decoded: REASON"
//   decoders, caller_reports nothing is printed: CommandResult::failure
//                            holds REASON for the caller to report
// These are counted failures (Report::failure). An echo whose line cannot
// be added to the log is told as a note, "cannot add to the log mlog:
// REASON", and not counted: no file is left undone by it.
//
// Besides the commands: the move step's batch of copies into the download
// folder (FolderCopyBatch), made the same way as the fetch's copies, and
// the hidden temporary that the write-back of a message is written to.
#ifndef KESTRUNE_COMMANDS_COMMAND_H_
#define KESTRUNE_COMMANDS_COMMAND_H_

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/decoder.h"
#include "commands/own_files.h"
#include "commands/rename_batch.h"
#include "commands/run_state.h"
#include "platform/env.h"
#include "report/report.h"

namespace kestrune {

// xcopy /Y DIR/PATTERN [/m] [>>mlog]
struct Fetch {
  std::string dir;
  std::string pattern;
  bool only_new = true;  // /m
  bool to_log = true;
};

// echo TEXT [>>mlog]
struct Echo {
  std::string text;
  bool to_log = false;
};

// attrib -a NAME
struct Attrib {
  std::string name;
};

// munpack NAME, uudecode -Y NAME [>>mlog]
struct Decode {
  DecoderKind kind = DecoderKind::MUNPACK;
  std::string input;
  bool to_log = false;
  // The message whose attachment the input holds; a failure line names it
  // rather than the input file.
  std::string for_message{};
  // A failure is not printed but handed back in CommandResult::failure,
  // for the caller to report in its own words.
  bool caller_reports = false;
  // The decoded files are not stored but handed back in
  // CommandResult::held, for the caller to store (DecodePlacing::hold).
  bool hold = false;
  // The download folder, "" without one: a decoded file whose bytes lie
  // there already is not stored again.
  std::string download_dir{};
};

using Command = std::variant<Fetch, Echo, Attrib, Decode>;

// What a command made, for the callers that go on with it.
struct CommandResult {
  std::vector<StoredFile> stored;   // a decoder: what it stored
  std::vector<std::string> copied;  // XCOPY: the names written
  std::string failure;              // a decoder with caller_reports: why it failed
  std::shared_ptr<HeldFiles> held;  // a decoder with hold: its files, not yet stored
  bool verdict_on_content = false;  // a decoder: DecodeOutcome::verdict_on_content
};

// Runs cmd to its end. Returns true when the command had its effect: the
// in-process commands did all of their work (every copy is complete and
// on stable storage), a decoder ended well (see decoder.h). result, when
// given, is reset and then receives what the command made. Each file a
// decoder stored is noted in the run's MadeFiles (one of the same bytes
// that was there already is not: nothing was made). XCOPY stops between files
// once a stop signal came.
bool run_command(RunState& run, const Command& cmd, CommandResult* result = nullptr);

// A decoder's program, and the Debian package that brings it (named where
// the program is missing).
std::string_view program_of(DecoderKind kind);
std::string_view package_of(DecoderKind kind);

// Creates a new hidden file in folder (CURRENT_FOLDER for the current
// one) under a fresh ".kestrune-copy-" name (*temp, with folder before
// it), which no directory search offers and the clean-up of leftovers
// removes.
Status create_hidden_temp(Env& env, std::string_view folder, std::string* temp,
                          std::unique_ptr<WritableFile>* file);

// The move step's copies into a folder, made durable together (a
// RenameBatch): each file is copied under a hidden temporary name in dir
// (stage), then one flush of dir's file system covers them all, each is
// renamed to its name there or the first free "name.N" (nothing standing
// there is replaced), and dir is flushed once (finish). The batch is full
// at RENAME_BATCH_FILES files or RENAME_BATCH_BYTES bytes (full()). dir
// must be a folder (a link to one is followed).
// A copy keeps its source's mode and is a new file, its archive attribute
// set; the source may not change while it is read. Until finish() has
// returned a name in placed, the copy of that file may not survive a
// crash: the source must stay. Failures print one line a file:
//   "kestrune: NAME not moved to DIR: REASON"
//   "kestrune: NAME not moved: it changed while it was copied" (a note)
//   "kestrune: NAME not copied: DIR/NAME is the same file"
//   "kestrune: DIR/NAME written, but its folder could not be flushed to
//    disk: REASON"
// A file's line from finish() comes after the lines of the files staged
// after it. Copies still staged when the batch goes are removed.
class FolderCopyBatch {
 public:
  FolderCopyBatch(Env& env, Report& report, std::string dir)
      : env_(env), report_(report), dir_(std::move(dir)), batch_(env, report) {}
  FolderCopyBatch(const FolderCopyBatch&) = delete;
  FolderCopyBatch& operator=(const FolderCopyBatch&) = delete;

  // Copies name (a file of the current folder) into its temporary in dir.
  // Returns false after saying why when it could not.
  bool stage(const std::string& name);
  std::size_t staged() const { return batch_.pending(); }
  bool full() const { return batch_.full(); }
  // Puts every staged copy in place; *placed receives the names (as given
  // to stage) whose copies are in dir and on stable storage.
  void finish(std::vector<std::string>* placed);

 private:
  Env& env_;
  Report& report_;
  std::string dir_;
  RenameBatch batch_;
  std::vector<std::string> placed_;  // of the batch being finished
};

// echo TEXT >>mlog, the line the fetch, the move and the unpack pass add
// to the log.
Echo echo_log(std::string_view text);

}  // namespace kestrune

#endif  // KESTRUNE_COMMANDS_COMMAND_H_
