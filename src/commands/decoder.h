// Running the external decoders munpack and uudecode so that a file name
// taken from the mail can create or change nothing outside the current
// folder, never writes through a link, never becomes an option, and never
// replaces a message file or one of Kestrune's own files.
//
// How: the decoder runs in the empty work folder of a private hidden folder
// of the current folder (".kestrune-decode-XXXXXX", made under a fresh
// name) on a copy of its input, uudecode with an output name cleaned here;
// afterwards every regular file the decoder produced is moved into the
// current folder under a safe name (at once, or later by the caller:
// HeldFiles), everything else it left is deleted, and the work folder is
// empty again. The private folder goes once no file made in it waits to
// be stored; until then the decoder runs of the same run use it again
// (DecodePlacing::shared_folder), each in the work folder emptied.
#ifndef KESTRUNE_COMMANDS_DECODER_H_
#define KESTRUNE_COMMANDS_DECODER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "report/report.h"

namespace kestrune {

enum class DecoderKind { MUNPACK, UUDECODE };

// One file a decoder produced: the name the mail gave it, and the name it
// is stored under in the current folder (cleaned, or made fresh). For
// uudecode the original is the name on the begin line (as uudecode reads
// it: trailing blanks dropped); for munpack it is the name= or filename=
// value of the message that munpack made its file name from, or, when none
// fits, the name munpack chose itself (a subfolder path included).
struct StoredFile {
  std::string original;
  std::string stored;
  // Nothing was stored: a file of the same bytes was there already, under
  // the name or a numbered one (stored names it), here or in the download
  // folder.
  bool already_there = false;
  friend bool operator==(const StoredFile&, const StoredFile&) = default;
};

// A file a decoder produced that waits in the decoder's private folder
// (HeldFiles) to be stored.
struct HeldFile {
  std::string original;  // the mail's name, as StoredFile::original
  std::string temp;      // where it waits, relative to the current folder
  std::string wanted;    // the name it is to be stored under, made safe
  std::uint64_t bytes = 0;
};

// The private folder a decoder runs in, and what it knows of the names of
// the current folder (decoder.cc).
class DecodeFolder;
class FolderNames;

// What a run keeps of its decoders' private folders (DecodePlacing::shared):
// the folder in use while files made in it wait to be stored, and the
// names of the current folder as the files stored from any of them leave
// them.
struct SharedDecodeFolder {
  std::weak_ptr<DecodeFolder> folder;
  std::weak_ptr<FolderNames> names;
};

// The files a decoder made, not yet stored, waiting in its private folder.
// A file not stored goes when the last owner lets them go, the folder with
// the last of its owners; a run stopped or killed before that leaves it as
// a hidden ".kestrune-decode-*" folder, which the next run's start
// removes. So a decoded file reaches the current folder only through
// store().
class HeldFiles {
 public:
  HeldFiles(Env& env, std::shared_ptr<DecodeFolder> folder, std::string program, std::string input_name,
            std::string download_dir);
  ~HeldFiles();
  HeldFiles(const HeldFiles&) = delete;
  HeldFiles& operator=(const HeldFiles&) = delete;

  std::vector<HeldFile> files;
  const std::string& program() const { return program_; }

  // Stores file in the current folder. When a file of the same bytes
  // stands at its wanted name or one of its numbered names ("name.1",
  // "name.2", ...), here or in the download folder, where the move step
  // takes it, nothing is stored: *stored names that file, already_there
  // set. Else the file is renamed to its wanted name or the first free
  // numbered one, never replacing anything, never taking a reserved name
  // or the decoder's input's. Sizes are compared first, bytes only where
  // they match. A failure reads "no free name to store NAME from munpack"
  // (code EEXIST) or "cannot store NAME from munpack: R".
  Status store(const HeldFile& file, StoredFile* stored);

 private:
  Env& env_;
  std::shared_ptr<DecodeFolder> folder_;
  std::string program_;
  std::string input_name_;
  std::string download_dir_;
  std::vector<std::string> gone_;  // the temps of the files stored or dropped
};

struct DecodeOutcome {
  int exit_code = -1;              // the decoder's exit status
  std::vector<StoredFile> stored;  // files now in the current folder
  // With DecodePlacing::hold, the files it made, not yet stored.
  std::shared_ptr<HeldFiles> held;
  // The decoder ran to its end on its own (no time limit, no stop signal,
  // no room lacking) and named no system error ("No space left on device",
  // "Input/output error", "Permission denied", ...): its verdict, a failure
  // or no file stored, concerns the encoded text itself, which gives the
  // same verdict every time. Set for munpack's warnings and exit status 0,
  // and for uudecode's exit status 0 and 2 (a text cut short, no valid
  // begin line); never for anything else.
  bool verdict_on_content = false;
};

// Where a decoder's files go.
struct DecodePlacing {
  // They stay in the private folder (DecodeOutcome::held) until the caller
  // stores them; else they are stored before run_decoder returns.
  bool hold = false;
  // The download folder, "" without one: HeldFiles::store looks there too.
  std::string download_dir;
  // The run's private folder for decoders, when one is kept: while files
  // made in it wait to be stored, the decoder runs there again (in its
  // emptied work folder) instead of in a folder of its own, and a folder
  // it makes is kept here. Without it each run makes its own folder.
  SharedDecodeFolder* shared = nullptr;
};

// How long a decoder may run: base_ms, and per_mib_ms more for every MiB
// (begun) of the text it is given. The program keeps the defaults, a
// minute and a second per MiB: far beyond what a working decoder needs
// (a test gives its run a short one, RunState::decoder_limit).
struct DecoderTimeLimit {
  std::int64_t base_ms = 60'000;
  std::int64_t per_mib_ms = 1'000;
};
// The limit for input_bytes of encoded text, in milliseconds.
std::int64_t decoder_time_limit_ms(const DecoderTimeLimit& limit, std::uint64_t input_bytes);

// Decodes input (a file in the current folder) with the decoder of kind,
// stopped once it has run longer than time_limit allows.
// The decoder's standard output is appended to the log when to_log is set,
// else it goes to the console; its standard error is gathered and then
// appended to the log (to_log) or passed on to standard error.
//
// A decode counts only when the decoder ended well: exit status 0 and, for
// munpack, no warning on its standard error ("munpack: warning: Premature
// EOF" for a base64 text cut short, which it reports with status 0).
// Otherwise the call fails with the reason ("uudecode failed with exit
// status 2: kestrune.mm: Short file", "munpack warning: Premature EOF",
// "uudecode not found on PATH", "munpack did not end within 60 seconds and
// was stopped", ...), and nothing the decoder wrote is kept.
//
// A stored file never replaces anything: a name that is taken, a reserved
// name and the input's own get "name.1", "name.2", ... instead. A file the
// decoder made that cannot be stored is a failure of report's; the
// decoder's own lines on standard error, without a log, are its notes.
//
// placing.hold leaves the files in the private folder, handed back in
// outcome->held, to be stored with HeldFiles::store (the write-back stores
// them just before their message's rename).
Status run_decoder(Env& env, Report& report, DecoderKind kind, const std::string& input, bool to_log,
                   DecodeOutcome* outcome, const DecodePlacing& placing = {},
                   const DecoderTimeLimit& time_limit = {});

// Appends text to the log. Where it cannot, says so on standard error
// ("cannot add to the log mlog: R"), as a note: a line missing from the
// log leaves no file undone. Returns whether the text is in the log.
bool add_to_log(Env& env, Report& report, std::string_view text);

// Whether a file munpack stored is the text before the attachment
// ("NAME.desc"), which munpack writes beside the attachment itself.
bool is_description(const StoredFile& file);

}  // namespace kestrune

#endif  // KESTRUNE_COMMANDS_DECODER_H_
