// Running the external decoders munpack and uudecode so that a file name
// taken from the mail can create or change nothing outside the current
// folder, never writes through a link, never becomes an option, and never
// replaces a message file or one of Kestrune's own files.
//
// How: the decoder runs in a fresh private hidden folder of the current
// folder (".kestrune-decode-XXXXXX") on a copy of its input, uudecode with
// an output name cleaned here; afterwards every regular file the decoder
// produced is moved into the current folder under a safe name, everything
// else it left is deleted, and the private folder is removed.
#ifndef KESTRUNE_PLATFORM_DECODER_H_
#define KESTRUNE_PLATFORM_DECODER_H_

#include <string>
#include <vector>

#include "platform/env.h"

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
  friend bool operator==(const StoredFile&, const StoredFile&) = default;
};

struct DecodeOutcome {
  int exit_code = -1;              // the decoder's exit status
  std::vector<StoredFile> stored;  // files now in the current folder
};

// Decodes input (a file in the current folder) with the decoder of kind.
// The decoder's standard output is appended to the log when to_log is set,
// else it goes to the console; its standard error goes to the console.
// Fails when the decoder could not be run at all (not on PATH, no room for
// the private folder); then nothing is stored.
//
// A stored file replaces an existing regular file of the same name when
// the decoder would have done so itself (uudecode does, munpack does not);
// otherwise, and always for a reserved name or the input itself, it is
// stored as "name.1", "name.2", ... When the decoder failed (exit status not
// 0), an empty file it left is not stored.
Status run_decoder(Env& env, DecoderKind kind, const std::string& input, bool to_log,
                   DecodeOutcome* outcome);

}  // namespace kestrune

#endif  // KESTRUNE_PLATFORM_DECODER_H_
