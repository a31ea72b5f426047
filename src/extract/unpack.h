// The unpack pass: for a message whose conversion found a base64 or
// uuencoded attachment, reads the unconverted message file again, writes
// everything from the start of the attachment text to the end of the file
// into UNPACK_FILE (undoing the "@" escapes of an escaped message), and has
// the matching decoder extract the attachment into the current folder.
#ifndef KESTRUNE_EXTRACT_UNPACK_H_
#define KESTRUNE_EXTRACT_UNPACK_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/decoder.h"
#include "commands/run_state.h"
#include "convert/block.h"
#include "convert/conv_state.h"

namespace kestrune {

struct UnpackResult {
  bool decoder_ran = false;        // the decoder ran and ended well
  // What it made, not yet stored: the write-back stores it just before
  // the message's rename (HeldFiles::store), so that a message left as it
  // was leaves no decoded file.
  std::shared_ptr<HeldFiles> held;
  // Why the attachment did not come out, when it did not; "" after a
  // message of its own on standard error (UNPACK_FILE could not be made).
  std::string failure;
  // The failure is the decoder's verdict on the message's own bytes
  // (DecodeOutcome::verdict_on_content, or munpack storing no file after
  // such a run): the same bytes fail again on every run.
  bool failure_in_content = false;
};

// Whether the pass brought the attachment out: the decoder ended well and
// made a file other than munpack's description of the message.
bool attachment_decoded(const UnpackResult& result);

// name: the message file; state: as the conversion left it (body_coding is
// BC_BASE64 or BC_UUENCODE). Uses b's buffers one block at a time.
// download_dir: the download folder, "" without one (HeldFiles::store).
UnpackResult unpack_attachment(RunState& run, Block& b, const std::string& name, const ConvState& state,
                               std::string_view download_dir = {});

}  // namespace kestrune

#endif  // KESTRUNE_EXTRACT_UNPACK_H_
