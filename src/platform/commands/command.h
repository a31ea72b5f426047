// The command layer: Kestrune's own small interpreter of exactly the command
// lines the program issues (COPY, XCOPY, ATTRIB, ECHO, and the decoders
// munpack and uudecode). A command is a typed value (Copy, Fetch, Echo,
// Attrib, Decode) whose file names are fields, never split or parsed, so a
// file name with blanks, quotes or shell characters reaches the right file
// and runs nothing. No line reaches a shell; render() gives the DOS line
// of a command, for the log and for messages.
//
// COPY, XCOPY, ATTRIB and ECHO run in-process and are silent on success. The
// decoders run as processes found on PATH (see decoder.h).
//
// The commands, by the lines they render:
//   copy [/Y] SRC DST  Copies SRC to DST, or into DST when DST is a folder
//                      (a real one, or any folder when to_folder is set),
//                      keeping SRC's last name there. A file standing at the
//                      target is replaced (/Y, the only behaviour), and so
//                      is a link: it is never written through. The copy is
//                      written under a hidden temporary name in the target's
//                      folder, flushed to disk and renamed over the target,
//                      and the folder is flushed: the target holds either
//                      its old bytes or all the new ones, at every instant.
//                      With clear_archive the copy is marked (archive
//                      attribute clear) before the rename, in the same step;
//                      with waiting_for it carries the waiting record
//                      instead, the same way. With keep_existing nothing
//                      that stands at the target is replaced: the copy
//                      takes the first free name target.1, target.2, ...
//                      The copy keeps the mode of the file it replaces,
//                      else that of SRC. The running program's own file
//                      is never replaced.
//                      A file that is replaced passes its owner, group,
//                      mode and extended attributes (not Kestrune's own
//                      records) on to the copy; where one cannot be kept,
//                      nothing is replaced. A copy onto the source itself
//                      (the same inode by another path) is refused.
//                      With unchanged_target the target must still be that
//                      file, just before the rename; with steady_source
//                      the source must keep its size and modification time
//                      while it is copied. Either failing leaves everything
//                      as it was.
//   xcopy [/Y] DIR/PATTERN [/m]
//                      Copies every regular file of DIR matching PATTERN
//                      (only the last "/" component is a pattern) into the
//                      current folder, the same way as copy; the copies are
//                      new files, their archive attribute set. With /m only
//                      files whose archive attribute is set are copied, and
//                      each source's attribute is cleared once its copy is
//                      complete. A file that fails is reported, the others
//                      are still copied. With keep_existing (the fetch) a
//                      file of the same name here is kept and the copy
//                      takes a free name, as for copy.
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
//   copy kestrune.tmp NAME   "NAME left as it was: cannot replace it with
//                            its converted text: REASON"
//   copy (to_folder)         "NAME not moved to DIR: REASON"
//   other copies             "SRC not copied to DST: REASON"
//   any copy, once in place  "DST written, but its folder could not be
//                            flushed to disk: REASON"
//   xcopy                    "NAME not fetched from DIR: REASON" per file,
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
// These are counted failures (Env::print_error). An echo whose line cannot
// be added to the log is told as a warning, "cannot add to the log mlog:
// REASON", and not counted: no file is left undone by it.
// A COPY that refuses prints its own line instead:
//   "kestrune: NAME left as it was: another program changed it during its
//    conversion\n"                            (unchanged_target; a warning)
//   "kestrune: NAME left as it was: " + why + "\n"
//                     (unchanged_target, where owner, group or an extended
//                      attribute of NAME cannot be kept; why names it)
//   "kestrune: NAME not moved: it changed while it was copied\n"
//                                             (steady_source; a warning)
//   "kestrune: NAME not copied: TARGET is the same file\n"
#ifndef KESTRUNE_PLATFORM_COMMANDS_COMMAND_H_
#define KESTRUNE_PLATFORM_COMMANDS_COMMAND_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/commands/decoder.h"
#include "platform/commands/own_files.h"
#include "platform/env.h"

namespace kestrune {

// copy [/Y] SRC DST [>>mlog]
struct Copy {
  std::string src;
  std::string dst;
  bool yes = false;     // "/Y" in the line: replacing without asking is the only behaviour
  bool to_log = false;  // ">>mlog" in the line: the copy itself writes nothing there
  // The copy is made with its archive attribute clear, in the same atomic
  // replacement (copy, then attrib -a, as one step).
  bool clear_archive = false;
  // The destination must be an existing folder (a link to one is
  // followed); when it is not, nothing is written and the copy fails.
  bool to_folder = false;
  // The copy carries the waiting record for this attachment (when not
  // empty), in the same atomic replacement.
  std::string waiting_for{};
  // Nothing standing at the target is replaced; the copy takes the first
  // free name, "name.1", "name.2", ...
  bool keep_existing = false;
  // The file the target must still be just before the copy replaces it
  // (the message as its conversion began), so that nothing another program
  // wrote in the meantime is lost.
  std::optional<FileStamp> unchanged_target{};
  // The source may not change while it is copied (a file that another
  // program is still writing).
  bool steady_source = false;

  std::string render() const;
};

// xcopy /Y DIR/PATTERN [/m] [>>mlog]
struct Fetch {
  std::string dir;
  std::string pattern;
  bool only_new = true;       // /m
  bool keep_existing = true;  // as for Copy
  bool to_log = true;

  std::string render() const;
};

// echo TEXT [>>mlog]
struct Echo {
  std::string text;
  bool to_log = false;

  std::string render() const;
};

// attrib -a NAME
struct Attrib {
  std::string name;

  std::string render() const;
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

  std::string render() const;
};

using Command = std::variant<Copy, Fetch, Echo, Attrib, Decode>;

// The command as a DOS line: its words joined by single blanks, then
// " >>mlog" when its output goes to the log.
std::string render(const Command& cmd);

// What a command made, for the callers that go on with it.
struct CommandResult {
  std::vector<StoredFile> stored;   // a decoder: what it stored
  std::vector<std::string> copied;  // COPY, XCOPY: the names written
  FileStamp copied_stamp;           // COPY: the copy as it now stands at its name
  std::string failure;              // a decoder with caller_reports: why it failed
};

// Runs cmd to its end. Returns true when the command had its effect: the
// in-process commands did all of their work (a copy is complete and on
// stable storage), a decoder ended well (see decoder.h). result, when
// given, is reset and then receives what the command made. Each file a
// decoder stored is noted in Env::note_made. XCOPY stops between files once
// a stop signal came.
bool run_command(Env& env, const Command& cmd, CommandResult* result = nullptr);

// Creates a new hidden file in folder ("" for the current one) under a
// fresh ".kestrune-copy-" name (*temp, with folder before it), which no
// directory search offers and the clean-up of leftovers removes.
Status create_hidden_temp(Env& env, std::string_view folder, std::string* temp,
                          std::unique_ptr<WritableFile>* file);

// The move step's copies into a folder, made durable together: each file
// is copied under a hidden temporary name in dir (stage), then one flush of
// dir's file system covers them all, each is renamed to its name there or
// the first free "name.N" (nothing standing there is replaced), and dir is
// flushed once (finish). A copy keeps its source's mode; the source may not
// change while it is read. Until finish() has returned a name in placed,
// the copy of that file may not survive a crash: the source must stay.
// Failures print the lines of copy_to_dir ("NAME not moved to DIR:
// REASON", "NAME not moved: it changed while it was copied", "DIR/NAME
// written, but its folder could not be flushed to disk: REASON"); a
// file's line from finish() comes after the lines of the files staged
// after it. Copies still staged when the batch goes are removed.
class FolderCopyBatch {
 public:
  FolderCopyBatch(Env& env, std::string dir) : env_(env), dir_(std::move(dir)) {}
  ~FolderCopyBatch();
  FolderCopyBatch(const FolderCopyBatch&) = delete;
  FolderCopyBatch& operator=(const FolderCopyBatch&) = delete;

  // Copies name (a file of the current folder) into its temporary in dir.
  // Returns false after saying why when it could not.
  bool stage(const std::string& name);
  std::size_t staged() const { return staged_.size(); }
  // Puts every staged copy in place; *placed receives the names (as given
  // to stage) whose copies are in dir and on stable storage.
  void finish(std::vector<std::string>* placed);

 private:
  struct Staged {
    std::string name;
    std::string temp;
    std::string target;
  };
  Env& env_;
  std::string dir_;
  std::vector<Staged> staged_;
};

// The command lines of the program.
// copy kestrune.tmp NAME [+ attrib -a NAME]; with unchanged, only over the
// message of that stamp.
Copy copy_back(std::string_view tmp, std::string_view name, bool mark_done,
               std::optional<FileStamp> unchanged = std::nullopt);
// copy kestrune.tmp NAME, the copy marked waiting for attach_name
Copy copy_back_waiting(std::string_view tmp, std::string_view name, std::string_view attach_name,
                       std::optional<FileStamp> unchanged = std::nullopt);
Attrib attrib_clear(std::string_view name);                                      // attrib -a NAME
Echo echo_log(std::string_view text);                                            // echo TEXT >>mlog
Decode munpack_log(std::string_view name);                                       // munpack NAME >>mlog
Decode uudecode_log(std::string_view name);                                      // uudecode -Y NAME >>mlog
// The unpack pass's decoder (munpack or uudecode -Y NAME >>mlog), whose
// failure its caller reports for the message.
Decode decode_message(std::string_view name, bool base64);
Decode uudecode_console(std::string_view name);                                  // uudecode -Y NAME
Fetch xcopy_fetch(std::string_view download_dir);                                // xcopy /Y DIR/noname.* /m >>mlog (keep_existing)
Copy copy_to_dir(std::string_view name, std::string_view download_dir);          // copy /Y NAME DIR >>mlog (to_folder, keep_existing, steady_source)

}  // namespace kestrune

#endif  // KESTRUNE_PLATFORM_COMMANDS_COMMAND_H_
