// The handler for "=": decodes a quoted-printable escape when the message
// declared quoted-printable together with a supported character set. In
// WinCIM coding the two code characters are read as a hexadecimal number
// (ISO-8859-1 stays ISO-8859-1); in DOSCIM coding they are looked up in
// qp_table, which gives the code page 437 byte. The decoded byte is stored
// into in_buf in place of the second code character and output.
#ifndef KESTRUNE_CONVERT_QUOTED_PRINTABLE_H_
#define KESTRUNE_CONVERT_QUOTED_PRINTABLE_H_

#include <cstdint>
#include <span>

#include "convert/scan_context.h"

namespace kestrune {

struct QpCode {
  char code[2];         // the two characters after "=", first one first
  std::uint16_t value;  // 0: the escape is dropped; else its low byte
};

// The ISO-8859-1 to code page 437 rows, in their stored order.
std::span<const QpCode> qp_table();

// The value for the code c1 c2 (case matters); 0020h, a space, for a code
// that is not in the table.
std::uint16_t qp_lookup(std::uint8_t c1, std::uint8_t c2);

void qp_escape_handler(ScanContext& c);

}  // namespace kestrune

#endif  // KESTRUNE_CONVERT_QUOTED_PRINTABLE_H_
