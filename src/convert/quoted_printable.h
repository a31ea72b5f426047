// The handler for "=": decodes a quoted-printable escape when the message
// declared quoted-printable together with a supported character set. In
// WinCIM coding the two code characters are read as a hexadecimal number
// (ISO-8859-1 stays ISO-8859-1); in DOSCIM coding they are looked up in the
// ISO-8859-1 to code page 437 table. The decoded byte is stored into in_buf
// in place of the second code character and output.
#ifndef KESTRUNE_CONVERT_QUOTED_PRINTABLE_H_
#define KESTRUNE_CONVERT_QUOTED_PRINTABLE_H_

#include <cstdint>

#include "convert/scan_context.h"
#include "convert/settings.h"

namespace kestrune {

// What an "=" followed by the code characters c1 c2 becomes.
enum class Escape {
  DROPPED_SIGN,  // c1 below "2" (soft line break, codes below 20h): the "="
                 // alone is dropped; c1 and c2 are scanned as usual
  BYTE,          // the escape gives one byte, stored in place of c2
  PASS_NEXT,     // the escape gives nothing and the byte after it is output
                 // unscanned: "=@b" in WinCIM, the code "20" in DOSCIM
};

// Decodes c1 c2 in the given coding; for Escape::BYTE *value is the byte.
Escape decode_escape(Coding coding, std::uint8_t c1, std::uint8_t c2, std::uint8_t* value);

void qp_escape_handler(ScanContext& c);

}  // namespace kestrune

#endif  // KESTRUNE_CONVERT_QUOTED_PRINTABLE_H_
