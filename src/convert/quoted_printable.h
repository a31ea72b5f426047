// The handler for "=": decodes a quoted-printable escape when the message
// declared quoted-printable together with a supported character set. In
// WinCIM coding the two code characters are read as a hexadecimal number
// (ISO-8859-1 stays ISO-8859-1); in DOSCIM coding they are looked up in the
// ISO-8859-1 to code page 437 table. The decoded byte is stored into in_buf
// in place of the second code character and output.
#ifndef KESTRUNE_CONVERT_QUOTED_PRINTABLE_H_
#define KESTRUNE_CONVERT_QUOTED_PRINTABLE_H_

#include <array>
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

// The value of each hexadecimal digit, -1 for every other byte.
constexpr std::array<std::int8_t, 256> make_hex_digits() {
  std::array<std::int8_t, 256> d{};
  for (auto& v : d) v = -1;
  for (unsigned k = 0; k < 10; ++k) d['0' + k] = static_cast<std::int8_t>(k);
  for (unsigned k = 0; k < 6; ++k) {
    d['A' + k] = static_cast<std::int8_t>(10 + k);
    d['a' + k] = static_cast<std::int8_t>(10 + k);
  }
  return d;
}
inline constexpr std::array<std::int8_t, 256> HEX_DIGIT = make_hex_digits();

// The same for upper-case digits only ("0" to "9", "A" to "F").
constexpr std::array<std::int8_t, 256> make_upper_hex_digits() {
  std::array<std::int8_t, 256> d = make_hex_digits();
  for (unsigned k = 0; k < 6; ++k) d['a' + k] = -1;
  return d;
}
inline constexpr std::array<std::int8_t, 256> UPPER_HEX_DIGIT = make_upper_hex_digits();

// Whether an escape whose first code character is c1 drops its "=" alone.
constexpr bool drops_sign(std::uint8_t c1) { return c1 < '2'; }

// A digit table without the digits an escape's first code character drops
// its "=" with ("0" and "1").
constexpr std::array<std::int8_t, 256> without_dropping(std::array<std::int8_t, 256> d) {
  for (unsigned c = 0; c < 256; ++c)
    if (drops_sign(static_cast<std::uint8_t>(c))) d[c] = -1;
  return d;
}
inline constexpr std::array<std::int8_t, 256> FIRST_HEX_DIGIT = without_dropping(HEX_DIGIT);
inline constexpr std::array<std::int8_t, 256> FIRST_UPPER_HEX_DIGIT = without_dropping(UPPER_HEX_DIGIT);

// c1 c2 read as a hexadecimal number from c1 on, stopping at the first
// byte that is not a digit; no digit gives 0.
inline std::uint8_t hex_value(std::uint8_t c1, std::uint8_t c2) {
  const int d1 = HEX_DIGIT[c1];
  if (d1 < 0) return 0;
  const int d2 = HEX_DIGIT[c2];
  if (d2 < 0) return static_cast<std::uint8_t>(d1);
  return static_cast<std::uint8_t>(d1 * 16 + d2);
}

inline constexpr std::uint16_t QP_UNKNOWN = 0x0020;  // a space

// The ISO-8859-1 to code page 437 table by the values of its two
// upper-case hexadecimal digits, 16 * first + second (quoted_printable.cc).
extern const std::array<std::uint16_t, 256> QP_BY_DIGITS;

// The value for the code c1 c2 (case matters): 0 drops the escape, any
// other value's low byte is the byte produced; QP_UNKNOWN for a code that
// is not in the table.
inline std::uint16_t qp_lookup(std::uint8_t c1, std::uint8_t c2) {
  const int hi = UPPER_HEX_DIGIT[c1];
  const int lo = UPPER_HEX_DIGIT[c2];
  if (hi < 0 || lo < 0) return QP_UNKNOWN;
  return QP_BY_DIGITS[static_cast<unsigned>(hi * 16 + lo)];
}


// Decodes c1 c2 in the given coding; for Escape::BYTE *value is the byte.
inline Escape decode_escape(Coding coding, std::uint8_t c1, std::uint8_t c2, std::uint8_t* value) {
  if (drops_sign(c1)) return Escape::DROPPED_SIGN;
  if (coding == CODING_WINCIM) {
    if (c1 == '@' && c2 == 'b') return Escape::PASS_NEXT;
    *value = hex_value(c1, c2);
    return Escape::BYTE;
  }
  const std::uint16_t v = qp_lookup(c1, c2);
  if (v == 0) return Escape::PASS_NEXT;
  *value = static_cast<std::uint8_t>(v & 0xFF);
  return Escape::BYTE;
}

// The common escape, sooner: when c1 and c2 are both digits of the
// coding's table and the escape gives one byte, that byte in *value and
// true, as decode_escape would give it; false for any other escape, which
// decode_escape tells apart.
inline bool decode_digits(Coding coding, std::uint8_t c1, std::uint8_t c2, std::uint8_t* value) {
  if (coding == CODING_WINCIM) {
    const int d1 = FIRST_HEX_DIGIT[c1];
    const int d2 = HEX_DIGIT[c2];
    if ((d1 | d2) < 0) return false;
    *value = static_cast<std::uint8_t>(d1 << 4 | d2);
    return true;
  }
  const int hi = FIRST_UPPER_HEX_DIGIT[c1];
  const int lo = UPPER_HEX_DIGIT[c2];
  if ((hi | lo) < 0) return false;
  const std::uint16_t v = QP_BY_DIGITS[static_cast<unsigned>(hi << 4 | lo)];
  if (v == 0) return false;
  *value = static_cast<std::uint8_t>(v & 0xFF);
  return true;
}

void qp_escape_handler(ScanContext& c);

}  // namespace kestrune

#endif  // KESTRUNE_CONVERT_QUOTED_PRINTABLE_H_
