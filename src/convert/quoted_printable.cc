#include "convert/quoted_printable.h"

#include <array>
#include <cstdint>

namespace kestrune {

namespace {

// A row of the table: the two characters after "=", first one first, and
// the value: 0 drops the escape, any other value's low byte is the code
// page 437 byte produced.
struct QpCode {
  char code[2];
  std::uint16_t value;
};

constexpr std::uint16_t QP_DROP = 0;

constexpr std::array<QpCode, 56> QP_TABLE = {{
    {{'3', 'D'}, 0x3D}, {{'2', '0'}, QP_DROP}, {{'C', '7'}, 0x80}, {{'F', 'C'}, 0x81},
    {{'E', '9'}, 0x82}, {{'E', '2'}, 0x83}, {{'E', '4'}, 0x84}, {{'E', '0'}, 0x85},
    {{'E', '5'}, 0x86}, {{'E', '7'}, 0x87}, {{'E', 'A'}, 0x88}, {{'E', 'B'}, 0x89},
    {{'E', '8'}, 0x8A}, {{'E', 'F'}, 0x8B}, {{'E', 'E'}, 0x8C}, {{'E', 'C'}, 0x8D},
    {{'C', '4'}, 0x8E}, {{'C', '5'}, 0x8F}, {{'C', '9'}, 0x90}, {{'E', '6'}, 0x91},
    {{'C', '6'}, 0x92}, {{'F', '4'}, 0x93}, {{'F', '6'}, 0x94}, {{'F', '2'}, 0x95},
    {{'F', 'B'}, 0x96}, {{'F', '9'}, 0x97}, {{'F', 'F'}, 0x98}, {{'D', '6'}, 0x99},
    {{'D', 'C'}, 0x9A}, {{'A', '2'}, 0x9B}, {{'A', '3'}, 0x9C}, {{'A', '5'}, 0x9D},
    {{'8', '3'}, 0x9F}, {{'E', '1'}, 0xA0}, {{'E', 'D'}, 0xA1}, {{'F', '3'}, 0xA2},
    {{'F', 'A'}, 0xA3}, {{'F', '1'}, 0xA4}, {{'D', '1'}, 0xA5}, {{'A', 'A'}, 0xA6},
    {{'B', 'A'}, 0xA7}, {{'B', 'F'}, 0xA8}, {{'B', 'D'}, 0xAB}, {{'B', 'C'}, 0xAC},
    {{'A', '1'}, 0xAD}, {{'A', 'B'}, 0xAE}, {{'B', 'B'}, 0xAF}, {{'D', 'F'}, 0xE1},
    {{'B', '6'}, 0xE3}, {{'B', '5'}, 0xE6}, {{'B', '1'}, 0xF1}, {{'F', '7'}, 0xF6},
    {{'B', '0'}, 0xF8}, {{'9', '5'}, 0xF9}, {{'B', '7'}, 0xFA}, {{'B', '2'}, 0xFD},
}};

// Every code of the table is two upper-case hexadecimal digits, so the
// table indexed by their values covers it; built at compile time.
constexpr std::array<std::uint16_t, 256> make_qp_by_digits() {
  std::array<std::uint16_t, 256> value{};
  for (auto& v : value) v = QP_UNKNOWN;
  for (const QpCode& row : QP_TABLE) {
    const int hi = UPPER_HEX_DIGIT[static_cast<std::uint8_t>(row.code[0])];
    const int lo = UPPER_HEX_DIGIT[static_cast<std::uint8_t>(row.code[1])];
    if (hi < 0 || lo < 0) throw "a code of the table is not two upper-case hexadecimal digits";
    value[static_cast<unsigned>(hi * 16 + lo)] = row.value;
  }
  return value;
}

}  // namespace

constinit const std::array<std::uint16_t, 256> QP_BY_DIGITS = make_qp_by_digits();

// An escape cut off by the end of the data (the "=" or its first code
// character is the last byte) is not decoded: the "=" is output as an
// ordinary character and what follows is scanned as usual.
void qp_escape_handler(ScanContext& c) {
  Block& b = c.b;
  if (c.st.body_coding != BC_QUOTED || !c.st.charset_ok || b.in_pos + 1 >= b.in_count) {
    c.output();
    return;
  }
  const std::uint8_t c1 = b.in_buf[b.in_pos + 1];
  if (drops_sign(c1)) return;  // soft line break, or a code below 20h: the "=" is dropped
  if (b.in_pos + 2 >= b.in_count) {
    c.output();
    return;
  }
  std::uint8_t value = 0;
  switch (decode_escape(c.settings.coding, c1, b.in_buf[b.in_pos + 2], &value)) {
    case Escape::DROPPED_SIGN: return;
    case Escape::PASS_NEXT:
      // "=@b" (a soft break in an escaped message) in WinCIM, "=20" in
      // DOSCIM: the byte after the escape is output as it stands, without
      // being scanned (a LF there gets no line-end handling).
      b.in_pos += 3;
      c.output();
      return;
    case Escape::BYTE:
      b.in_pos += 2;
      c.change_input(b.in_pos, value);
      c.output();
      return;
  }
}

}  // namespace kestrune
