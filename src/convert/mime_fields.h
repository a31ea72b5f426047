// Handlers for the few header fields the conversion acts on, each called
// with in_pos on its trigger character. A handler tests for a fixed word at
// its character (byte for byte, every compared byte below in_count) under a
// condition on the state, sets fields of the conversion record on a match,
// may move in_pos forward over bytes it consumes (they are neither
// dispatched nor output), and ends by outputting the byte at in_pos.
#ifndef KESTRUNE_CONVERT_MIME_FIELDS_H_
#define KESTRUNE_CONVERT_MIME_FIELDS_H_

#include <cstddef>

#include "convert/block.h"
#include "convert/scan_context.h"

namespace kestrune {

void field_name_handler(ScanContext& c);     // "C": Content-Type, Content-Transfer-Encoding
// Whether the field name handler, at column 1 on pos, would take a field
// name there: without one, its step only outputs the "C".
bool field_name_at(const Block& b, std::size_t pos);
void text_type_handler(ScanContext& c);      // "T", "t": text, TEXT
void iso_lower_handler(ScanContext& c);      // "i": iso-8859
void iso_upper_handler(ScanContext& c);      // "I": ISO-8859
void us_ascii_handler(ScanContext& c);       // "u", "U": us-ascii, US-ASCII
void multipart_handler(ScanContext& c);      // "m": multipart and its boundary
void name_handler(ScanContext& c);           // "n": name parameter
void quoted_printable_handler(ScanContext& c);  // "q": quoted-printable
void sender_handler(ScanContext& c);         // "S": Sender:

}  // namespace kestrune

#endif  // KESTRUNE_CONVERT_MIME_FIELDS_H_
