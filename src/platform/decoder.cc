#include "platform/decoder.h"

namespace kestrune {

// Placeholder until the safe decoding is built.
Status run_decoder(Env&, DecoderKind, const std::string&, bool, DecodeOutcome*) {
  return Status::error("decoders are not available yet");
}

}  // namespace kestrune
