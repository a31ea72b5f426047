// Shared checks of the conversion tests: running the pure conversion of one
// message, comparing the converted file byte for byte, and the fixed texts
// the conversion writes (the preamble echo of the fixture's preambles, the
// charset warning, the decode notices).
#ifndef KESTRUNE_TESTS_CONVERT_CONVERT_CHECKS_H_
#define KESTRUNE_TESTS_CONVERT_CONVERT_CHECKS_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

#include "convert/block_loop.h"
#include "support/fixture.h"

namespace kestrune {

// The state values by name in failure messages (they are small integers of
// char width, which would otherwise print as characters).
inline void PrintTo(HeaderState s, std::ostream* os) {
  static constexpr const char* kNames[] = {"HS_NONE",    "HS_INTERNET",  "HS_SKIPPING",
                                           "HS_BODY_LF", "HS_BODY_CRLF", "HS_ESCAPED"};
  if (s >= 0 && s <= HS_ESCAPED) *os << kNames[s];
  else *os << "HeaderState " << static_cast<int>(s);
}
inline void PrintTo(BodyCoding c, std::ostream* os) {
  static constexpr const char* kNames[] = {"BC_PLAIN", "BC_QUOTED", "BC_BASE64", "BC_UUENCODE"};
  if (c >= 0 && c <= BC_UUENCODE) *os << kNames[c];
  else *os << "BodyCoding " << static_cast<int>(c);
}
inline void PrintTo(ContentState c, std::ostream* os) {
  switch (c) {
    case CT_NONE: *os << "CT_NONE"; return;
    case CT_HEADER: *os << "CT_HEADER"; return;
    case CT_TEXT: *os << "CT_TEXT"; return;
    case CT_PREAMBLE: *os << "CT_PREAMBLE"; return;
  }
  *os << "ContentState " << static_cast<int>(c);
}

}  // namespace kestrune

namespace kestrune::convert_test {

// What the preamble echo prints for fixture::internet_preamble() and
// fixture::plain_preamble(): every field lies beyond offset 25.
inline constexpr std::string_view kInternetEcho =
    "\n   INTERNET:jane@example.org\n   Jane Doe\n   Greetings";
inline constexpr std::string_view kPlainEcho = "\n   CompuServe Mail\n   Jane Doe\n   Greetings";
// Byte lengths of those preambles: head 26, three fields, zero byte at T,
// trailing block of T bytes; the text starts at 2T + 1.
inline constexpr std::size_t kInternetPreambleLen = 143;  // T = 71
inline constexpr std::size_t kPlainPreambleLen = 123;     // T = 61

inline constexpr std::string_view kCharsetWarning =
    "  Only ISO-8859 supported - this file cannot be handled";

inline constexpr std::string_view kSeparator =
    "------------------------------------------------------\n";
static_assert(kSeparator.size() == 55);

// The uuencode form of the decode notice, piece by piece.
inline std::string uu_notice(std::string_view name, std::string_view folder = "BASKET.IN") {
  std::string n = "\n\n";
  n += kSeparator;
  n += " File decoded: ";
  n += name;
  n += "\n\n uu encoding:   Content decoded by UUDECODE \n\n decoded file is stored in your ";
  n += folder;
  n += " directory\n";
  n += kSeparator;
  return n;
}

// The base64 form, with the line copied from behind the encoding line.
inline std::string base64_notice(std::string_view copied, std::string_view name,
                                 std::string_view folder = "BASKET.IN") {
  std::string n = "\n\n";
  n += kSeparator;
  n += copied;
  n += " File decoded: ";
  n += name;
  n += "\n\n base64 encoding:   Content decoded by MUNPACK \n\n decoded file is stored in your ";
  n += folder;
  n += " directory\n";
  n += kSeparator;
  return n;
}

inline ConvertedMessage convert(std::string_view message, Coding coding = CODING_WINCIM,
                                std::string_view download_dir = {}) {
  Settings settings;
  settings.coding = coding;
  settings.download_dir = std::string(download_dir);
  return convert_message(fixture::as_bytes(message), settings);
}

// Bytes with control and high bytes written as \xNN, for failure messages.
inline std::string escaped(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Whether the converted file is exactly: the first preamble_len bytes of the
// message unchanged, then text, then blanks up to the padded length, which
// is the message length plus the bytes carried from block to block
// (carried), or nothing when the text already reaches that length.
inline ::testing::AssertionResult file_is(const ConvertedMessage& r, std::string_view message,
                                          std::size_t preamble_len, std::string_view text,
                                          std::size_t carried = 0) {
  std::string expected(message.substr(0, preamble_len));
  expected.append(text);
  const std::size_t padded = message.size() + carried;
  if (expected.size() < padded) expected.append(padded - expected.size(), ' ');
  if (r.bytes == expected) return ::testing::AssertionSuccess();

  std::size_t at = 0;
  while (at < expected.size() && at < r.bytes.size() && expected[at] == r.bytes[at]) ++at;
  const char* part = at < preamble_len                  ? "preamble"
                     : at < preamble_len + text.size() ? "text"
                                                       : "padding";
  const std::size_t from = at > 40 ? at - 40 : 0;
  auto window = [from](const std::string& s) {
    return from < s.size() ? escaped(std::string_view(s).substr(from, 120)) : std::string();
  };
  return ::testing::AssertionFailure()
         << "converted file differs at offset " << at << " (in the " << part << ", text offset "
         << (at >= preamble_len ? at - preamble_len : 0) << ")\n  sizes: expected "
         << expected.size() << ", actual " << r.bytes.size() << "\n  from offset " << from
         << "\n  expected: " << window(expected) << "\n    actual: " << window(r.bytes);
}

}  // namespace kestrune::convert_test

#endif  // KESTRUNE_TESTS_CONVERT_CONVERT_CHECKS_H_
