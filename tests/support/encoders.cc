/*
 * Turns bytes into uuencode or base64 text by packing three bytes into a 24-bit number and cutting
 * it into four 6-bit values. A short last group reads the missing bytes as zeros, so both encoders
 * use one loop for full and partial groups. A whole uuencoded file is the output of uuencode_lines
 * between a begin and an end line.
 */
#include "support/encoders.h"

#include <cstddef>
#include <cstdint>

namespace kestrune::fixture {

namespace {

constexpr std::size_t UU_LINE_BYTES = 45;
constexpr std::size_t BASE64_LINE_CHARS = 76;
constexpr std::string_view BASE64_DIGITS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// uuencode's character for a 6-bit value; 0 is written as "`", not blank,
// so that no line ends in blanks a mailer could strip.
char uu_char(unsigned v) { return v == 0 ? '`' : static_cast<char>(' ' + v); }

unsigned byte_at(std::string_view s, std::size_t i) {
  return i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0u;
}

}  // namespace

std::string uuencode_lines(std::string_view bytes, std::string_view eol) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += UU_LINE_BYTES) {
    const std::string_view line = bytes.substr(at, UU_LINE_BYTES);
    // The count of real bytes, without the zero fill of the last group: 45 gives 32 + 45 = 77,
    // "M", while a last line of one byte gives "!" and still four characters.
    out.push_back(uu_char(static_cast<unsigned>(line.size())));
    for (std::size_t i = 0; i < line.size(); i += 3) {
      const unsigned triple = byte_at(line, i) << 16 | byte_at(line, i + 1) << 8 | byte_at(line, i + 2);
      for (int shift = 18; shift >= 0; shift -= 6) out.push_back(uu_char((triple >> shift) & 0x3F));
    }
    out.append(eol);
  }
  // Empty input skips the loop and gives this line alone.
  out += "`";
  out.append(eol);
  return out;
}

std::string uuencode(std::string_view name, std::string_view bytes, std::string_view eol) {
  std::string out = "begin 644 " + std::string(name);
  out.append(eol);
  out += uuencode_lines(bytes, eol);
  out += "end";
  out.append(eol);
  return out;
}

std::string base64(std::string_view bytes, std::string_view eol) {
  std::string out;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    const unsigned triple = byte_at(bytes, i) << 16 | byte_at(bytes, i + 1) << 8 | byte_at(bytes, i + 2);
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of one byte has two digits, of two bytes three; "=" fills.
      out.push_back(k <= left ? BASE64_DIGITS[(triple >> (18 - 6 * k)) & 0x3F] : '=');
      if (++column == BASE64_LINE_CHARS) {
        out.append(eol);
        column = 0;
      }
    }
  }
  // A full last line has been ended in the loop, which set column to 0; empty input gives no line
  // at all.
  if (column > 0) out.append(eol);
  return out;
}

}  // namespace kestrune::fixture
