// Quoted-printable decoding in both codings: hexadecimal values for WinCIM,
// the code page 437 table for DOSCIM, the dropped "=", soft line breaks,
// the "=@b" soft break of escaped messages, malformed escapes, and when
// decoding is not active at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "convert_checks.h"

namespace kestrune {
namespace {

using namespace std::string_literals;
using convert_test::convert;
using convert_test::file_is;
using convert_test::kInternetEcho;
using convert_test::kInternetPreambleLen;

// Internet headers, dropped, that end with an empty line. Each gives LF LF.
enum class Header { QP_LF, QP_CRLF, QP_NO_CHARSET, CHARSET_NOT_QP };

std::string header_text(Header h) {
  switch (h) {
    case Header::QP_LF:
      return "Sender: y\nContent-Type: text/plain; charset=iso-8859-1\n"
             "Content-Transfer-Encoding: quoted-printable\n\n";
    case Header::QP_CRLF:
      return "Sender: y\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    case Header::QP_NO_CHARSET:
      return "Sender: y\nContent-Transfer-Encoding: quoted-printable\n\n";
    case Header::CHARSET_NOT_QP:
      return "Sender: y\nContent-Type: text/plain; charset=iso-8859-1\n\n";
  }
  return {};
}

struct QpCase {
  const char* name;
  std::string body;
  std::string wincim;
  std::string doscim;
  Header header = Header::QP_LF;
};

TEST(QuotedPrintable, EscapesInBothCodings) {
  const std::vector<QpCase> cases = {
      // The decoded byte is not scanned again.
      {"equals_3D_then_41", "=3D41\n", "=41\r\n", "=41\r\n"},
      {"e_acute", "=E9\n", "\xE9\r\n", "\x82\r\n"},
      {"lower_case_code", "=e9\n", "\xE9\r\n", " \r\n"},
      {"lower_case_3d", "=3d\n", "=\r\n", " \r\n"},
      {"ordinals_and_pilcrow", "=BA=BF=B6\n", "\xBA\xBF\xB6\r\n", "\xA7\xA8\xE3\r\n"},
      // In DOSCIM "=20" vanishes and the byte after it is output unscanned.
      {"space_between_letters", "a=20b\n", "a b\r\n", "ab\r\n"},
      {"space_before_an_escape", "a=20=3D\n", "a =\r\n", "a=3D\r\n"},
      // The LF output unscanned is no line end: the next line's field name
      // is not at column 1.
      {"space_before_a_line_end", "x=20\nContent-Type: text/plain\n",
       "x \r\n text/plain\r\n", "x\nContent-Type: text/plain\r\n"},
      {"soft_break_lf", "ab=\ncd\n", "ab\r\ncd\r\n", "ab\r\ncd\r\n"},
      {"soft_break_crlf", "ab=\r\ncd\r\n", "ab\r\ncd\r\n", "ab\r\ncd\r\n", Header::QP_CRLF},
      // WinCIM: the byte after "@b" goes out as it is, a LF without its CR
      // and no line end; DOSCIM: "@b" is not in the table (a space), the LF
      // is a line end.
      {"soft_break_at_b", "x=@b\nContent-Type: text/plain\n",
       "x\nContent-Type: text/plain\r\n", "x \r\n text/plain\r\n"},
      // c1 below "2": the "=" is dropped and c1 c2 stay.
      {"codes_below_2", "=09=0D=1F\n", "090D1F\r\n", "090D1F\r\n"},
      {"before_a_blank", "a= b\n", "a b\r\n", "a b\r\n"},
      {"c1_is_2", "=2F\n", "/\r\n", " \r\n"},
      {"first_not_hex", "=G1\n", "\0\r\n"s, " \r\n"},
      {"second_not_hex", "=4G\n", "\x04\r\n", " \r\n"},
      // The LF is taken as c2: that line break is lost.
      {"one_digit_before_lf", "=4\nNext\n", "\x04Next\r\n", " Next\r\n"},
      {"two_equals", "==x\n", "\0\r\n"s, " \r\n"},
      // Case of the digits: WinCIM takes either, DOSCIM only upper case.
      {"mixed_case_codes", "=Ab=aB\n", "\xAB\xAB\r\n", "  \r\n"},
      // A c1 of 80h or above is not below "2" (compared unsigned).
      {"high_first_code_byte", "=\x80x\n", "\0\r\n"s, " \r\n"},
      // WinCIM: the byte after "=@b" goes out unscanned, so the "=" there
      // starts no escape; DOSCIM: "@b" gives a space and "=3D" is decoded.
      {"at_b_before_an_escape", "a=@b=3Dz\n", "a=3Dz\r\n", "a =z\r\n"},
      {"no_charset", "=E9\n", "=E9\r\n", "=E9\r\n", Header::QP_NO_CHARSET},
      {"charset_but_not_qp", "=E9\n", "=E9\r\n", "=E9\r\n", Header::CHARSET_NOT_QP},
  };
  for (const QpCase& c : cases) {
    const std::string m = fixture::internet_message(header_text(c.header) + c.body);
    std::string console(kInternetEcho);
    if (c.header == Header::QP_NO_CHARSET) console += convert_test::kCharsetWarning;
    {
      SCOPED_TRACE(std::string(c.name) + " wincim");
      const ConvertedMessage r = convert(m, CODING_WINCIM);
      EXPECT_TRUE(file_is(r, m, kInternetPreambleLen, "\n\n" + c.wincim));
      EXPECT_EQ(r.console, console);
    }
    {
      SCOPED_TRACE(std::string(c.name) + " doscim");
      const ConvertedMessage r = convert(m, CODING_DOSCIM);
      EXPECT_TRUE(file_is(r, m, kInternetPreambleLen, "\n\n" + c.doscim));
      EXPECT_EQ(r.console, console);
    }
  }
}

// An escape that the end of the message cuts off ("=" or "=" and one code
// character as the last bytes) is no escape: its bytes go out as they
// stand, in both codings.
TEST(QuotedPrintable, EscapeCutOffByTheEndOfTheDataStaysAsItIs) {
  const struct {
    const char* name;
    std::string body;
    std::string out;
  } cases[] = {
      {"equals_last", "ab=", "ab="},
      {"equals_and_one_digit_last", "ab=4", "ab=4"},
      {"equals_and_a_letter_code_last", "ab=E", "ab=E"},
      {"equals_alone_on_the_last_line", "ab\n=", "ab\r\n="},
  };
  for (const auto& c : cases) {
    const std::string m = fixture::internet_message(header_text(Header::QP_LF) + c.body);
    for (Coding coding : {CODING_WINCIM, CODING_DOSCIM}) {
      SCOPED_TRACE(std::string(c.name) + (coding == CODING_WINCIM ? " wincim" : " doscim"));
      const ConvertedMessage r = convert(m, coding);
      EXPECT_TRUE(file_is(r, m, kInternetPreambleLen, "\n\n" + c.out));
      EXPECT_EQ(r.console, kInternetEcho);
    }
  }
}

// An escape whose "=" stands on the last positions scanned in a full block
// is decoded from the bytes loaded behind the scan limit, and the carry into
// the next block starts after the bytes the escape consumed: the padding
// shows how many were carried (the body keeps its LF line ends, behind a
// header that ended in CR LF, so the text only gets shorter).
TEST(QuotedPrintable, EscapeAtTheScanLimitOfAFullBlock) {
  const struct {
    const char* name;
    std::size_t at;  // file offset of the "="
    std::string escape;
    std::string wincim;
    std::size_t wincim_carried;
    std::string doscim;
    std::size_t doscim_carried;
  } cases[] = {
      {"e_acute_ending_at_9500", 9498, "=E9", "\xE9tail\n", 499, "\x82tail\n", 499},
      {"e_acute_ending_at_9501", 9499, "=E9", "\xE9tail\n", 498, "\x82tail\n", 498},
      // The LF of the soft break is the first byte of the second block.
      {"soft_break", 9499, "=\n", "\ntail\n", 500, "\ntail\n", 500},
      // DOSCIM: "=20" passes the byte at 9502 out unscanned.
      {"space_code", 9499, "=20", " tail\n", 498, "tail\n", 497},
      {"one_digit_before_lf", 9499, "=4\n", "\x04tail\n", 498, " tail\n", 498},
  };
  const std::string head = header_text(Header::QP_CRLF);
  for (const auto& c : cases) {
    const std::size_t filler = c.at - kInternetPreambleLen - head.size();
    const std::string m = fixture::internet_message(head + fixture::filler_lines(filler) +
                                                    c.escape + "tail\n" +
                                                    fixture::filler_lines(1200));
    ASSERT_EQ(m.find(c.escape, kInternetPreambleLen + head.size()), c.at);
    const std::string before = "\n\n" + fixture::filler_lines(filler);
    const std::string after = fixture::filler_lines(1200);
    {
      SCOPED_TRACE(std::string(c.name) + " wincim");
      const ConvertedMessage r = convert(m, CODING_WINCIM);
      EXPECT_TRUE(file_is(r, m, kInternetPreambleLen, before + c.wincim + after, c.wincim_carried));
    }
    {
      SCOPED_TRACE(std::string(c.name) + " doscim");
      const ConvertedMessage r = convert(m, CODING_DOSCIM);
      EXPECT_TRUE(file_is(r, m, kInternetPreambleLen, before + c.doscim + after, c.doscim_carried));
    }
  }
}

struct TableRow {
  const char* code;
  std::uint8_t byte;
};

// Every row of the code page table but "20" (which drops the escape and is
// covered above), as listed, in DOSCIM coding.
constexpr TableRow kCp437Rows[] = {
    {"3D", 0x3D}, {"C7", 0x80}, {"FC", 0x81}, {"E9", 0x82}, {"E2", 0x83}, {"E4", 0x84},
    {"E0", 0x85}, {"E5", 0x86}, {"E7", 0x87}, {"EA", 0x88}, {"EB", 0x89}, {"E8", 0x8A},
    {"EF", 0x8B}, {"EE", 0x8C}, {"EC", 0x8D}, {"C4", 0x8E}, {"C5", 0x8F}, {"C9", 0x90},
    {"E6", 0x91}, {"C6", 0x92}, {"F4", 0x93}, {"F6", 0x94}, {"F2", 0x95}, {"FB", 0x96},
    {"F9", 0x97}, {"FF", 0x98}, {"D6", 0x99}, {"DC", 0x9A}, {"A2", 0x9B}, {"A3", 0x9C},
    {"A5", 0x9D}, {"83", 0x9F}, {"E1", 0xA0}, {"ED", 0xA1}, {"F3", 0xA2}, {"FA", 0xA3},
    {"F1", 0xA4}, {"D1", 0xA5}, {"AA", 0xA6}, {"BA", 0xA7}, {"BF", 0xA8}, {"BD", 0xAB},
    {"BC", 0xAC}, {"A1", 0xAD}, {"AB", 0xAE}, {"BB", 0xAF}, {"DF", 0xE1}, {"B6", 0xE3},
    {"B5", 0xE6}, {"B1", 0xF1}, {"F7", 0xF6}, {"B0", 0xF8}, {"95", 0xF9}, {"B7", 0xFA},
    {"B2", 0xFD},
};
static_assert(sizeof kCp437Rows / sizeof kCp437Rows[0] == 55);

// Codes the table does not hold, in the case they are written: a space.
constexpr TableRow kUnlistedCodes[] = {
    {"41", 0x20}, {"A0", 0x20}, {"C0", 0x20}, {"FE", 0x20}, {"7E", 0x20},
    {"e9", 0x20}, {"Ff", 0x20}, {"@b", 0x20}, {"21", 0x20}, {"ZZ", 0x20},
};

void check_doscim_code(const TableRow& row) {
  SCOPED_TRACE(row.code);
  const std::string body = std::string("<=") + row.code + ">\n";
  const std::string m = fixture::internet_message(header_text(Header::QP_LF) + body);
  const ConvertedMessage r = convert(m, CODING_DOSCIM);
  std::string out = "\n\n<";
  out += static_cast<char>(row.byte);
  out += ">\r\n";
  EXPECT_TRUE(file_is(r, m, kInternetPreambleLen, out));
}

TEST(QuotedPrintable, DoscimTableGivesCodePage437Bytes) {
  for (const TableRow& row : kCp437Rows) check_doscim_code(row);
}

TEST(QuotedPrintable, DoscimCodeNotInTheTableGivesASpace) {
  for (const TableRow& row : kUnlistedCodes) check_doscim_code(row);
}

// A dropped header: the escape is still consumed, nothing of it is output.
TEST(QuotedPrintable, EscapeInADroppedPartHeaderOutputsNothing) {
  const std::string m = fixture::internet_message(
      "Sender: y\nContent-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\n"
      "Content-Type: text/plain; charset=iso-8859-1\n"
      "Content-Transfer-Encoding: quoted-printable\n\nA=E9\n"
      "--XX\nX-Note: caf=E9 =3D\n\nB=E9\n");
  for (Coding coding : {CODING_WINCIM, CODING_DOSCIM}) {
    SCOPED_TRACE(static_cast<int>(coding));
    const ConvertedMessage r = convert(m, coding);
    const std::string e = coding == CODING_WINCIM ? "\xE9" : "\x82";
    EXPECT_TRUE(file_is(r, m, kInternetPreambleLen, "\n\nA" + e + "\r\n\n\nB" + e + "\r\n"));
  }
}

}  // namespace
}  // namespace kestrune
