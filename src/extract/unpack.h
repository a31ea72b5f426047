// The unpack pass: for a message whose conversion found a base64 or
// uuencoded attachment, reads the unconverted message file again, writes
// everything from the start of the attachment text to the end of the file
// into UNPACK_FILE (undoing the "@" escapes of an escaped message), and has
// the matching decoder extract the attachment into the current folder.
#ifndef KESTRUNE_EXTRACT_UNPACK_H_
#define KESTRUNE_EXTRACT_UNPACK_H_

#include <string>
#include <string_view>
#include <vector>

#include "convert/block.h"
#include "convert/conv_state.h"
#include "platform/decoder.h"
#include "platform/env.h"

namespace kestrune {

struct UnpackResult {
  bool decoder_ran = false;        // the decoder was started and ended
  std::vector<StoredFile> stored;  // what it stored, under which names
};

// name: the message file; state: as the conversion left it (body_coding is
// BC_BASE64 or BC_UUENCODE). Uses b's buffers one block at a time.
UnpackResult unpack_attachment(Env& env, Block& b, const std::string& name,
                               const ConvState& state);

}  // namespace kestrune

#endif  // KESTRUNE_EXTRACT_UNPACK_H_
