// Running the external decoders munpack and uudecode so that a file name
// taken from the mail can create or change nothing outside the current
// folder, never writes through a link, never becomes an option, and never
// replaces a message file or one of Kestrune's own files.
#ifndef KESTRUNE_PLATFORM_DECODER_H_
#define KESTRUNE_PLATFORM_DECODER_H_

#include <string>
#include <vector>

#include "platform/env.h"

namespace kestrune {

enum class DecoderKind { MUNPACK, UUDECODE };

// One file a decoder produced: the name the mail gave it, and the name it
// is stored under in the current folder (cleaned, or made fresh).
struct StoredFile {
  std::string original;
  std::string stored;
};

struct DecodeOutcome {
  int exit_code = -1;              // the decoder's exit status
  std::vector<StoredFile> stored;  // files now in the current folder
};

// Decodes input (a file in the current folder) with the decoder of kind.
// The decoder's standard output is appended to the log when to_log is set,
// else it goes to the console; its standard error goes to the console.
// Fails when the decoder could not be run at all.
Status run_decoder(Env& env, DecoderKind kind, const std::string& input, bool to_log,
                   DecodeOutcome* outcome);

}  // namespace kestrune

#endif  // KESTRUNE_PLATFORM_DECODER_H_
