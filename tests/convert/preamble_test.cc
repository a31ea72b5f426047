// The preamble copy: the head, the field list and the trailing block go to
// the converted file unchanged and unscanned, the echo of the text fields,
// the "INTER" test that marks an Internet message, and preambles that are
// odd or cut short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert_checks.h"

namespace kestrune {
namespace {

using namespace std::string_literals;
using convert_test::convert;
using convert_test::file_is;
using fixture::Preamble;

// A text that the scanner visibly converts: its second line is a
// Content-Type line at column 1, whose field name is dropped. If any of it
// were taken as preamble, or any preamble byte as text, the output would
// differ.
constexpr std::string_view kProbeText = "\nContent-Type: text/plain\n";
constexpr std::string_view kProbeOut = "\n text/plain\n";

TEST(PreambleCopy, FixturePreamblesHaveTheLengthsTheOtherTestsAssume) {
  EXPECT_EQ(fixture::preamble_bytes(fixture::internet_preamble()).size(),
            convert_test::kInternetPreambleLen);
  EXPECT_EQ(fixture::preamble_bytes(fixture::plain_preamble()).size(),
            convert_test::kPlainPreambleLen);
}

// Head, fields and trailing block full of bytes the scanner reacts to
// ("Sender:", LF LF, "=E9", "@b", "base64"); none of them may be scanned.
TEST(PreambleCopy, ReactiveBytesInHeadFieldsAndTrailerAreCopiedUnscanned) {
  std::string m;
  m += "C\nS=b@"s;                       // offsets 0-5
  m += '\x1a';                           // offset 6: H = 26
  m += "Sender: x\n\nbegin 64";          // offsets 7-25
  m += '\x0c';                           // field at 26, length 12
  m += "INTERNET:a@b";                   // 27-38
  m += '\x0a';                           // field at 39, length 10 (a LF byte)
  m += "caf\xE9 \x82 =3D";               // 40-49
  m += '\0';                             // T = 50
  m += "\nSender: y\n\n=E9@b\nbase64\n";  // trailing block, 25 bytes ...
  m += std::string(25, 'C');             // ... of 50; text at 101
  ASSERT_EQ(m.size(), 101u);
  m += "Hello\n";

  const ConvertedMessage r = convert(m);
  EXPECT_TRUE(file_is(r, m, 101, "Hello\n"));
  EXPECT_EQ(r.console, "\n   INTERNET:a@b\n   caf\xE9 \x82 =3D");
  EXPECT_EQ(r.state.header_state, HS_INTERNET);
  EXPECT_EQ(r.state.body_coding, BC_PLAIN);
  EXPECT_TRUE(r.state.started);
}

struct EchoCase {
  const char* name;
  Preamble preamble;
  std::string echo;
};

TEST(PreambleEcho, OnlyFieldsBeyondOffset25WhoseLengthDiffersFromTheirOffset) {
  const std::vector<EchoCase> cases = {
      // H = 20: the field at 20 is not echoed, the one at 27 is.
      {"field_at_20_then_27", {20, {"Hidden", "Second"}}, "\n   Second"},
      // A field at offset 25 is not beyond 25; one of length 36 at offset 36
      // is not echoed; the third, at 73, is.
      {"offset_25_and_length_equal_to_offset",
       {25, {"AtOffset25", std::string(36, 'L'), "Shown"}},
       "\n   Shown"},
      {"length_26_at_offset_26", {26, {std::string(26, 'x')}}, ""},
      // A zero byte inside a field ends its echo; the next field is still
      // found by the length byte.
      {"zero_byte_inside_a_field", {26, {"Jane\0Doe"s, "Subject"}}, "\n   Jane\n   Subject"},
      {"empty_field_list", {26, {}}, ""},
  };
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m = fixture::message(c.preamble, "Hi\n");
    const ConvertedMessage r = convert(m);
    EXPECT_EQ(r.bytes, m);  // copied whole, text unchanged
    EXPECT_EQ(r.console, c.echo);
  }
}

struct InterCase {
  const char* name;
  std::vector<std::string> fields;
  HeaderState expected;
};

TEST(PreambleInternetTest, FiveBytesAfterEachLengthByteSpellInter) {
  const std::vector<InterCase> cases = {
      {"internet_mail", {"INTERNET MAIL"}, HS_INTERNET},
      {"exactly_inter", {"INTER"}, HS_INTERNET},
      {"in_second_field", {"CompuServe", "INTERNET:x@y"}, HS_INTERNET},
      {"mixed_case", {"Internet:x@y"}, HS_NONE},
      {"blank_before", {" INTERNET:x@y"}, HS_NONE},
      {"inte_only", {"INTE"}, HS_NONE},
      // "INT", then a length byte 45h ("E") whose text begins with "R".
      {"length_byte_completes_it", {"INT", "R" + std::string(68, 'r')}, HS_INTERNET},
      // The same with a length byte 46h ("F"): I N T F R.
      {"length_byte_does_not", {"INT", "R" + std::string(69, 'r')}, HS_NONE},
  };
  for (const InterCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m = fixture::message(Preamble{26, c.fields}, "Hi\n");
    const ConvertedMessage r = convert(m);
    EXPECT_EQ(r.state.header_state, c.expected);
    EXPECT_EQ(r.bytes, m);
  }
}

// H = 26, one field "INTER" at 26, the zero byte at 32: the preamble ends at
// 64 and the Internet header of the text at 65 is dropped.
TEST(PreambleInternetTest, SingleInterFieldStartsTheTextAt65AndDropsItsHeader) {
  const Preamble p{26, {"INTER"}};
  const std::string m = fixture::message(p, "Sender: a\n\nHi\n");
  ASSERT_EQ(fixture::preamble_bytes(p).size(), 65u);
  const ConvertedMessage r = convert(m);
  EXPECT_TRUE(file_is(r, m, 65, "\n\nHi\r\n"));
  EXPECT_EQ(r.bytes.size(), 79u);  // 65 + 6 text bytes + 8 blanks
  EXPECT_EQ(r.console, "\n   INTER");
  EXPECT_EQ(r.state.header_state, HS_BODY_LF);
}

struct RawPreambleCase {
  const char* name;
  std::string preamble;  // byte 6 gives H
  std::size_t text_at;
};

TEST(PreambleLayout, HeadShorterThanSevenBytesAndEmptyFieldList) {
  const std::vector<RawPreambleCase> cases = {
      // H = 6: byte 6 is both H and the length byte of the first field.
      {"head_6", "PLXHD\x01\x06" "Field1\0" "Content-Type:"s, 27},
      // H = 3: byte 6 lies inside the first field's text.
      {"head_3", "PLX\x04" "ab\x03" "c\0" "12345678"s, 17},
      // H = 0 and a zero byte at 0: T = 0, one byte copied, text at 1; the
      // text's sixth byte is byte 6, a zero.
      {"head_0_empty_list", "\0"s, 1},
      // H = 0 with two fields, the second holding the zero byte at 6.
      {"head_0_with_fields", "\x03" "abc\x02" "d\0\0" "Sender:"s, 15},
      // An empty field list: T = H = 26, the trailing block is 26 bytes
      // (here a Content-Type line), the text starts at 2H + 1 = 53.
      {"empty_list_head_26",
       "PLXHD\0\x1a"s + std::string(19, '\0') + "\0"s + "\nContent-Type: text/plain\n", 53},
  };
  for (const RawPreambleCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.preamble.size(), c.text_at);
    std::string m = c.preamble;
    std::string out;
    if (c.text_at == 1) {
      m += "XYZWV\0"s;  // offset 6 is zero, as H = 0 says
      out = "XYZWV\0"s;
    }
    m += kProbeText;
    out += kProbeOut;
    const ConvertedMessage r = convert(m);
    EXPECT_TRUE(file_is(r, m, c.text_at, out));
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(r.state.header_state, HS_NONE);
  }
}

TEST(PreambleCutShort, EmptyMessageGivesAnEmptyFile) {
  const ConvertedMessage r = convert("");
  EXPECT_EQ(r.bytes, "");
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(r.state.header_state, HS_NONE);
}

struct CutCase {
  std::size_t length;
  std::string echo;
  HeaderState state;
};

TEST(PreambleCutShort, FileEndingInsideItsPreambleIsCopiedAsFarAsItGoes) {
  const std::string whole = fixture::internet_message("Sender: y\n\nHi\n");
  const std::vector<CutCase> cases = {
      {10, "", HS_NONE},                  // inside the fixed head
      {27, "\n   ", HS_NONE},             // the first length byte, no text
      {30, "\n   INT", HS_NONE},          // "INTER" not all in the data
      {40, "\n   INTERNET:jane", HS_INTERNET},
      {100, std::string(convert_test::kInternetEcho), HS_INTERNET},  // trailing block
      {143, std::string(convert_test::kInternetEcho), HS_INTERNET},  // exactly the preamble
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string m = whole.substr(0, c.length);
    const ConvertedMessage r = convert(m);
    EXPECT_EQ(r.bytes, m);
    EXPECT_EQ(r.console, c.echo);
    EXPECT_EQ(r.state.header_state, c.state);
  }
}

// A preamble longer than the first block: the copy stops at 10000, and the
// rest of the trailing block, in the second block, is scanned as text.
TEST(PreambleCutShort, PreamblePastTheFirstBlockLeavesItsRestToTheScan) {
  Preamble p{26, {}};
  p.fields.push_back("INTER" + std::string(250, 'A'));
  for (char k = 1; k < 20; ++k) p.fields.push_back(std::string(255, static_cast<char>('A' + k)));
  const std::string pre = fixture::preamble_bytes(p);
  ASSERT_EQ(pre.size(), 10293u);  // T = 26 + 20 * 256 = 5146
  const std::string m = pre + "Sender: y\n\nHi\n";

  const ConvertedMessage r = convert(m);
  // Bytes 10000 to 10292 are trailing-block digits, scanned and output
  // unchanged; then the header is dropped.
  EXPECT_TRUE(file_is(r, m, 10293, "\n\nHi\r\n"));
  EXPECT_EQ(r.bytes.size(), 10307u);
  std::string echo;
  for (const std::string& f : p.fields) echo += "\n   " + f;
  EXPECT_EQ(r.console, echo);
  EXPECT_EQ(r.state.header_state, HS_BODY_LF);
}

// A preamble that ends between the scan limit and the end of the first
// (full) block: the block is not scanned, and the bytes behind the preamble
// are carried into the second block, where the text begins at position 0.
TEST(PreambleCutShort, PreambleEndingNearTheEndOfTheFirstBlock) {
  struct Case {
    std::size_t text_at;  // 2T + 1
    std::size_t carried;  // bytes counted in both blocks
  };
  const std::vector<Case> cases = {
      {9499, 500},  // scanned up to the scan limit as usual
      {9501, 499},
      {9999, 1},
      {10001, 0},  // the copy reaches the end of the block: nothing carried
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text_at);
    // T = 26 + the fields' bytes: one "INTER" field, then fields of 255.
    std::size_t rest = (c.text_at - 1) / 2 - 26;
    Preamble p{26, {"INTERNET:x@y"}};
    rest -= 13;
    while (rest > 256) {
      p.fields.push_back(std::string(255, 'A'));
      rest -= 256;
    }
    p.fields.push_back(std::string(rest - 1, 'B'));
    ASSERT_EQ(fixture::preamble_bytes(p).size(), c.text_at);
    const std::string body = std::string(600, 'z');
    const std::string m = fixture::message(p, "Sender: y\n\nHi\n" + body + "\n");
    ASSERT_GT(m.size(), 10000u);

    const ConvertedMessage r = convert(m);
    EXPECT_TRUE(file_is(r, m, c.text_at, "\n\nHi\r\n" + body + "\r\n", c.carried));
    EXPECT_EQ(r.state.header_state, HS_BODY_LF);
  }
}

}  // namespace
}  // namespace kestrune
