// The run-at-once path against the full steps it takes the place of: the
// shortcut decoding of the common escape, and which first bytes of a body
// line it takes as plain ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "convert/quoted_printable.h"
#include "convert_checks.h"

namespace kestrune {
namespace {

using convert_test::file_is;
using convert_test::kPlainPreambleLen;

// Over every pair of code characters: where the shortcut gives a byte, the
// full decoding gives the same one, and it gives one for every pair of
// digits that is not dropped or passed over.
TEST(FastDecode, AgreesWithTheFullDecodingOnEveryCode) {
  for (Coding coding : {CODING_WINCIM, CODING_DOSCIM}) {
    SCOPED_TRACE(static_cast<int>(coding));
    const auto& digit = coding == CODING_WINCIM ? HEX_DIGIT : UPPER_HEX_DIGIT;
    int taken = 0;
    for (unsigned c1 = 0; c1 < 256; ++c1) {
      for (unsigned c2 = 0; c2 < 256; ++c2) {
        const auto a = static_cast<std::uint8_t>(c1);
        const auto b = static_cast<std::uint8_t>(c2);
        std::uint8_t fast = 0;
        std::uint8_t full = 0;
        const bool shortcut = decode_digits(coding, a, b, &fast);
        const Escape e = decode_escape(coding, a, b, &full);
        const bool digits = digit[a] >= 0 && digit[b] >= 0 && !drops_sign(a) && e == Escape::BYTE;
        ASSERT_EQ(shortcut, digits) << "code " << c1 << " " << c2;
        if (shortcut) {
          ASSERT_EQ(fast, full) << "code " << c1 << " " << c2;
          ++taken;
        }
      }
    }
    // First digits "2" to "9" and letters, second digits any: 20 by 22
    // pairs in WinCIM (either case), 14 by 16 in DOSCIM less the code "20".
    EXPECT_EQ(taken, coding == CODING_WINCIM ? 20 * 22 : 14 * 16 - 1);
  }
}

// A body line's first byte is plain unless its full step would do more: a
// begin line keeps its file name, a field name is passed over and sets the
// state its line's charset reads (here, whether "=E9" is decoded). The text
// of a CompuServe message passes unchanged otherwise.
TEST(RunAtOnce, LineStartsTakenAsPlainOnlyWhereTheirStepOutputsThem) {
  struct Case {
    const char* name;
    std::string line;
    std::string out;  // the line as converted
    std::string attach_name;
    bool decoded;
  };
  const std::string charset = " text/plain; charset=iso-8859-1";
  const std::vector<Case> cases = {
      {"word_with_b", "bring photo.gif", "bring photo.gif", "", false},
      {"begin_line_without_data_lines", "begin 644 photo.gif", "begin 644 photo.gif", "photo.gif", false},
      {"capital_begin", "BEGIN 644 photo.gif", "BEGIN 644 photo.gif", "photo.gif", false},
      {"word_beginning_with_begin", "beginning 644 photo.gif", "beginning 644 photo.gif", "", false},
      {"word_with_C", "Cheers," + charset, "Cheers," + charset, "", false},
      {"content_type_field", "Content-Type:" + charset, charset, "", true},
      {"content_typo", "Content-Typ:" + charset, "Content-Typ:" + charset, "", false},
  };
  for (const Case& c : cases) {
    for (Coding coding : {CODING_WINCIM, CODING_DOSCIM}) {
      SCOPED_TRACE(std::string(c.name) + (coding == CODING_WINCIM ? " wincim" : " doscim"));
      const std::string text = "Hello\nContent-Transfer-Encoding: quoted-printable\n" + c.line + "\ncaf=E9\n";
      const std::string m = fixture::plain_message(text);
      const ConvertedMessage runs = convert_test::convert(m, coding);
      Settings settings;
      settings.coding = coding;
      const ConvertedMessage steps = convert_message(fixture::as_bytes(m), settings, ScanMode::STEPS);
      // The field name of the encoding line is passed over too.
      const std::string e9 = !c.decoded ? "=E9" : coding == CODING_WINCIM ? "\xE9" : "\x82";
      const std::string out = "Hello\n quoted-printable\n" + c.out + "\ncaf" + e9 + "\n";
      EXPECT_TRUE(file_is(runs, m, kPlainPreambleLen, out));
      EXPECT_EQ(runs.bytes, steps.bytes);
      EXPECT_EQ(runs.state.attach_name.view(), c.attach_name);
      EXPECT_EQ(steps.state.attach_name.view(), c.attach_name);
      EXPECT_EQ(runs.state.charset_ok, c.decoded);
    }
  }
}

// An escape whose code characters hold an "=" takes that "=" along: the
// stretch loop must not take it as the next escape.
TEST(RunAtOnce, AnEscapeTakesAnEqualsSignAmongItsCodeCharactersAlong) {
  struct Case {
    const char* name;
    std::string line;
    std::string wincim;  // the line as converted
    std::string doscim;
  };
  const std::vector<Case> cases = {
      {"equals_as_second", "x=F=41y caf=E9", "x\x0F" "41y caf\xE9", "x 41y caf\x82"},
      {"equals_as_first", "x==41y caf=E9", std::string("x\0" "1y caf\xE9", 9), "x 1y caf\x82"},
      {"three_in_a_row", "x===E9y", std::string("x\0" "E9y", 5), "x E9y"},
  };
  const std::string head =
      "Hello\nContent-Transfer-Encoding: quoted-printable\nContent-Type: text/plain; charset=iso-8859-1\n";
  for (const Case& c : cases) {
    for (Coding coding : {CODING_WINCIM, CODING_DOSCIM}) {
      SCOPED_TRACE(std::string(c.name) + (coding == CODING_WINCIM ? " wincim" : " doscim"));
      const std::string m = fixture::plain_message(head + c.line + "\n");
      const ConvertedMessage runs = convert_test::convert(m, coding);
      Settings settings;
      settings.coding = coding;
      const ConvertedMessage steps = convert_message(fixture::as_bytes(m), settings, ScanMode::STEPS);
      const std::string out = "Hello\n quoted-printable\n text/plain; charset=iso-8859-1\n" +
                              (coding == CODING_WINCIM ? c.wincim : c.doscim) + "\n";
      EXPECT_TRUE(file_is(runs, m, kPlainPreambleLen, out));
      EXPECT_EQ(runs.bytes, steps.bytes);
    }
  }
}

// A "Sender:" within the first line of an Internet header starts dropping
// the header there, and an "@b" before the line's LF ends the header at
// once: the step that reaches column 80 then wraps the line, looking back
// through the steps of the dropped text to the last space that was output,
// and scans what follows it again as body text. The steps taken while the
// text is dropped count for that wrap as much as those of output text.
TEST(RunAtOnce, HeaderLineDroppedFromItsSenderWrapsWhereTheHeaderEnds) {
  struct Case {
    const char* name;
    std::string head;  // the line up to its "Sender:"
    std::string out;   // the line as converted
  };
  // The "@" of "a@b" ends the header at column head.size() + 11 (the LF
  // before the line is column 1), and its step takes the "b" along. Where
  // that is not column 80, the line does not wrap, and the first "@b" is
  // lost, as always.
  const std::string words = "Subject: one two three four five six seven eight nine ten ";  // 58 bytes
  const std::vector<Case> cases = {
      {"glued_at_column_80", words + "eleven12345", words + "\r\neleven12345Sender: a@b"},
      {"glued_at_column_79", words + "eleven1234", words + "eleven1234"},
      {"after_a_space_at_column_80", words + "eleven xxx ", words + "eleven xxx \r\nSender: a@b"},
      {"past_column_80", words + "eleven123456", words + "eleven123456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m = fixture::internet_message("Received: x\n" + c.head + "Sender: a@b\nHello\n");
    const ConvertedMessage runs = convert_test::convert(m, CODING_DOSCIM);
    Settings settings;
    settings.coding = CODING_DOSCIM;
    const ConvertedMessage steps = convert_message(fixture::as_bytes(m), settings, ScanMode::STEPS);
    EXPECT_TRUE(file_is(steps, m, convert_test::kInternetPreambleLen, "Received: x\n" + c.out + "\nHello\n"));
    EXPECT_EQ(runs.bytes, steps.bytes);
    EXPECT_EQ(runs.console, steps.console);
    EXPECT_EQ(runs.state.header_state, HS_ESCAPED);
    EXPECT_EQ(steps.state.header_state, HS_ESCAPED);
  }
}

}  // namespace
}  // namespace kestrune
