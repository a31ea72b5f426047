// The run-at-once path of the scan: from in_pos on, the steps that need
// none of a full scan step's tests are taken here in one pass, with the
// same output, column and state as one full scan step each would give, and
// (in DOSCIM coding) the records a wrap of the line it ends on reads:
//  - runs of plain bytes, whose handlers act in no current state (in a
//    body, where only LF, "@" and "=" act, found and copied sixteen and
//    thirty-two bytes at a time);
//  - line ends, unless one ends a dropped header;
//  - quoted-printable escapes that give one byte or drop their "=".
// It stops before the first step that needs the full scan step: a charset
// warning due, the multipart preamble, a byte that acts (a field name, a
// begin line or a boundary at column 1, "@", a header field's letters, any
// but a plain byte at column 0), a step that ends at the wrap column in
// DOSCIM coding, a line past the largest column, or the end of what is to
// be scanned (stop).
// Internal to the conversion.
#ifndef KESTRUNE_CONVERT_RUN_AT_ONCE_H_
#define KESTRUNE_CONVERT_RUN_AT_ONCE_H_

#include <cstddef>

#include "convert/scan_context.h"

namespace kestrune {

// Takes the steps from in_pos on that need no full scan step, while in_pos
// is below stop (at most in_count). Leaves in_pos on the first byte whose
// step it did not take; takes none when that is the byte at in_pos.
void run_at_once(ScanContext& c, std::size_t stop);

}  // namespace kestrune

#endif  // KESTRUNE_CONVERT_RUN_AT_ONCE_H_
