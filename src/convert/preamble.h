// The preamble at the head of a message file: a fixed head whose byte 6
// gives its length H, a field list (length byte N, then N bytes of text)
// ended by a zero byte at offset T, and a trailing block of T bytes. It is
// copied verbatim to the same offsets of out_buf; fields past offset 25 are
// echoed on the console, and a field whose text begins "INTER" marks an
// Internet message.
#ifndef KESTRUNE_CONVERT_PREAMBLE_H_
#define KESTRUNE_CONVERT_PREAMBLE_H_

#include <string>

#include "convert/block.h"
#include "convert/conv_state.h"

namespace kestrune {

// Copies the whole preamble of the first block, leaving in_pos just behind
// it. A block of fewer than 7 bytes has no length byte and is copied whole.
void copy_preamble(Block& b, ConvState& st, std::string& console);

}  // namespace kestrune

#endif  // KESTRUNE_CONVERT_PREAMBLE_H_
