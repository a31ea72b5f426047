// DOSCIM line wrapping: body lines that reach column 80 are broken after
// their last space with CR LF and the rest is scanned again as a new line;
// lines without a break point, other line ends, escapes inside the wrapped
// text, and where no wrapping happens at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert_checks.h"

namespace kestrune {
namespace {

using convert_test::convert;
using convert_test::file_is;
using convert_test::kInternetPreambleLen;
using convert_test::kPlainPreambleLen;

std::string xs(std::size_t n) { return std::string(n, 'x'); }
std::string ys(std::size_t n) { return std::string(n, 'y'); }

const std::string kLfHeader = "Sender: y\n\n";
const std::string kCrLfHeader = "Sender: y\r\n\r\n";
const std::string kQpHeader =
    "Sender: y\nContent-Type: text/plain; charset=iso-8859-1\n"
    "Content-Transfer-Encoding: quoted-printable\n\n";

struct WrapCase {
  const char* name;
  std::string header;  // an Internet header that ends with an empty line
  std::string body;
  std::string doscim;
  std::string wincim;  // empty: the body as it comes out unwrapped is doscim's
};

void check_wrap_cases(const std::vector<WrapCase>& cases) {
  for (const WrapCase& c : cases) {
    const std::string m = fixture::internet_message(c.header + c.body);
    {
      SCOPED_TRACE(std::string(c.name) + " doscim");
      const ConvertedMessage r = convert(m, CODING_DOSCIM);
      EXPECT_TRUE(file_is(r, m, kInternetPreambleLen, "\n\n" + c.doscim));
    }
    if (!c.wincim.empty()) {
      SCOPED_TRACE(std::string(c.name) + " wincim");
      const ConvertedMessage r = convert(m, CODING_WINCIM);
      EXPECT_TRUE(file_is(r, m, kInternetPreambleLen, "\n\n" + c.wincim));
    }
  }
}

// A line after a newline is tested after its 79th character.
TEST(LineWrap, LineLengthsAroundTheWrapColumn) {
  check_wrap_cases({
      {"78_characters_not_wrapped", kLfHeader, xs(40) + " " + ys(37) + "\n",
       xs(40) + " " + ys(37) + "\r\n", ""},
      {"79_characters_broken_after_the_space", kLfHeader, xs(40) + " " + ys(38) + "\n",
       xs(40) + " \r\n" + ys(38) + "\r\n", xs(40) + " " + ys(38) + "\r\n"},
      {"broken_after_the_last_space", kLfHeader,
       xs(20) + " " + xs(20) + " " + ys(37) + "\n",
       xs(20) + " " + xs(20) + " \r\n" + ys(37) + "\r\n", ""},
      // CR LF follows the space, then the newline gives an empty line.
      {"79th_character_is_a_space", kLfHeader, xs(78) + " \n", xs(78) + " \r\n\r\n",
       xs(78) + " \r\n"},
      {"no_space_in_the_first_79", kLfHeader, xs(85) + " " + ys(30) + "\n",
       xs(85) + " " + ys(30) + "\r\n", ""},
      {"80_characters_broken_after_the_space", kLfHeader, xs(40) + " " + ys(39) + "\n",
       xs(40) + " \r\n" + ys(39) + "\r\n", xs(40) + " " + ys(39) + "\r\n"},
      {"81_characters_without_a_space", kLfHeader, xs(81) + "\n", xs(81) + "\r\n", ""},
      // A tab is one character like any other: one column, and no break point.
      {"tab_is_no_break_point", kLfHeader, xs(40) + "\t" + ys(38) + "\n",
       xs(40) + "\t" + ys(38) + "\r\n", ""},
      {"tab_counts_one_column", kLfHeader, xs(10) + " " + xs(29) + "\t" + ys(37) + "\n",
       xs(10) + " " + xs(29) + "\t" + ys(37) + "\r\n", ""},
      // The continuation line has no space among its 80 characters.
      {"continuation_without_a_space", kLfHeader, xs(10) + " " + ys(100) + "\n",
       xs(10) + " \r\n" + ys(100) + "\r\n", xs(10) + " " + ys(100) + "\r\n"},
      // The continuation line is tested after its 80th character, here its
      // last space.
      {"continuation_of_80_ending_with_its_space", kLfHeader, xs(10) + " " + ys(79) + " z\n",
       xs(10) + " \r\n" + ys(79) + " \r\nz\r\n", xs(10) + " " + ys(79) + " z\r\n"},
      // With CR LF line ends the CR is the line's 79th character.
      {"crlf_77_characters_not_wrapped", kCrLfHeader, xs(40) + " " + ys(36) + "\r\n",
       xs(40) + " " + ys(36) + "\r\n", ""},
      {"crlf_78_characters_broken", kCrLfHeader, xs(40) + " " + ys(37) + "\r\n",
       xs(40) + " \r\n" + ys(37) + "\r\n", xs(40) + " " + ys(37) + "\r\n"},
  });
}

TEST(LineWrap, QuotedPrintableStepsInTheWrappedText) {
  check_wrap_cases({
      // Re-scanned after the wrap, the escape gives 82h again.
      {"escape_inside_the_wrapped_word", kQpHeader, xs(72) + " =E9tyyyy\n",
       xs(72) + " \r\n\x82tyyyy\r\n", xs(72) + " \xE9tyyyy\r\n"},
      // "=41" is not in the table: its space is the break point.
      {"unknown_escape_is_the_break_point", kQpHeader, xs(75) + "=41yyyy\n",
       xs(75) + " \r\nyyyy\r\n", xs(75) + "Ayyyy\r\n"},
      // A dropped "=" outputs nothing but counts as a column.
      {"dropped_equals_counts_a_column", kQpHeader, xs(40) + " " + ys(37) + "=\n",
       xs(40) + " \r\n" + ys(37) + "\r\n", xs(40) + " " + ys(37) + "\r\n"},
  });
}

// The "@" is taken by a full step, so the steps before it and those after
// it are taken apart; the wrap still finds the break point before it and
// takes back what follows, escapes included.
TEST(LineWrap, BreakPointBeforeAnAtSignOfTheLine) {
  check_wrap_cases({
      {"plain_text", kLfHeader, xs(20) + " " + xs(20) + "@" + ys(37) + "\n",
       xs(20) + " \r\n" + xs(20) + "@" + ys(37) + "\r\n", xs(20) + " " + xs(20) + "@" + ys(37) + "\r\n"},
      // Taken back, the escape is decoded again from its own code.
      {"escape_after_the_break_point", kQpHeader, xs(20) + " =E9" + xs(19) + "@" + ys(37) + "\n",
       xs(20) + " \r\n\x82" + xs(19) + "@" + ys(37) + "\r\n",
       xs(20) + " \xE9" + xs(19) + "@" + ys(37) + "\r\n"},
      // "=41" is not in the table: its space is the break point.
      {"escape_giving_the_break_point", kQpHeader, xs(30) + "=41" + xs(10) + "@" + ys(37) + "\n",
       xs(30) + " \r\n" + xs(10) + "@" + ys(37) + "\r\n", xs(30) + "A" + xs(10) + "@" + ys(37) + "\r\n"},
  });
}

// Words of nine letters and single spaces: 7 words on the first line (70
// characters), then 8 words on each continuation line (80 characters).
TEST(LineWrap, ParagraphOfNineLetterWords) {
  auto words = [](int from, int to) {
    std::string s;
    for (int k = from; k <= to; ++k) {
      if (k > from) s += ' ';
      s += "xxxxxxx" + std::string(1, static_cast<char>('0' + k / 10)) +
           std::string(1, static_cast<char>('0' + k % 10));
    }
    return s;
  };
  const std::string body = words(1, 30) + "\n";
  ASSERT_EQ(body.size(), 300u);
  const std::string out = words(1, 7) + " \r\n" + words(8, 15) + " \r\n" + words(16, 23) +
                          " \r\n" + words(24, 30) + "\r\n";
  check_wrap_cases({{"nine_letter_words", kLfHeader, body, out, words(1, 30) + "\r\n"}});
}

// The escape marker's two characters count like any others.
TEST(LineWrap, EscapedMessageCountsTheAtBCharacters) {
  struct Case {
    const char* name;
    std::string line;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"76_characters_and_at_b", xs(40) + " " + ys(35) + "@b\n", xs(40) + " " + ys(35) + "@b\n"},
      {"77_characters_and_at_b", xs(40) + " " + ys(36) + "@b\n",
       xs(40) + " \r\n" + ys(36) + "@b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m = fixture::plain_message("Hi@b\n" + c.line);
    const ConvertedMessage r = convert(m, CODING_DOSCIM);
    EXPECT_TRUE(file_is(r, m, kPlainPreambleLen, "Hi\n" + c.out));
    EXPECT_EQ(r.state.header_state, HS_ESCAPED);
  }
}

// After a search without a break point the column goes on from 81; after a
// wrap the continuation's first character is scanned with column 0.
TEST(LineWrap, ColumnAfterTheWrapTest) {
  struct Case {
    const char* name;
    std::string body;  // the message ends without a line end
    int column;
  };
  const std::vector<Case> cases = {
      {"no_break_point", xs(85), 87},
      {"wrapped", xs(40) + " " + ys(38), 38},
      {"continuation_without_a_break_point", xs(10) + " " + ys(100), 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvertedMessage r = convert(fixture::internet_message(kLfHeader + c.body), CODING_DOSCIM);
    EXPECT_EQ(r.state.column, c.column);
  }
}

// The second character of a continuation line is at column 1, so a begin
// line can start there.
TEST(LineWrap, ContinuationLineSeesColumnOneAtItsSecondCharacter) {
  const std::string data = "M" + std::string(60, '5');
  const std::string body = std::string(70, 'a') + " xbegin644 a.gif\n" + data + "\n" + data + "\n";
  const std::string m = fixture::internet_message(kLfHeader + body);

  const ConvertedMessage dos = convert(m, CODING_DOSCIM);
  EXPECT_TRUE(file_is(dos, m, kInternetPreambleLen,
                      "\n\n" + std::string(70, 'a') + " \r\nx" + convert_test::uu_notice("a.gif")));
  EXPECT_EQ(dos.state.body_coding, BC_UUENCODE);

  const ConvertedMessage win = convert(m, CODING_WINCIM);
  EXPECT_TRUE(file_is(win, m, kInternetPreambleLen,
                      "\n\n" + std::string(70, 'a') + " xbegin644 a.gif\r\n" + data + "\r\n" +
                          data + "\r\n"));
  EXPECT_EQ(win.state.body_coding, BC_PLAIN);
}

// The step that puts the decode notice in is the last one scanned. Were it
// taken back by a wrap like any step at column 80, the notice would be lost
// and nothing after the break point scanned again: that step is never
// wrapped. The "b" of "base64" is the 79th character of its body line here
// (the field name is one step, then 78 blanks).
TEST(LineWrap, DecodeNoticeEndingAtTheWrapColumnIsKept) {
  const std::string blanks(78, ' ');
  const std::string m = fixture::plain_message("Hi@b\nContent-Transfer-Encoding:" + blanks +
                                               "base64@b\nContent-Disposition: attachment@b\n@b\n" +
                                               "QUJD@b\n");
  const ConvertedMessage r = convert(m, CODING_DOSCIM);
  EXPECT_TRUE(file_is(r, m, kPlainPreambleLen,
                      "Hi\n" + blanks + convert_test::base64_notice("Content-Disposition: attachment@b", "")));
  EXPECT_EQ(r.state.body_coding, BC_BASE64);
}

TEST(LineWrap, NoWrapOutsideTheBody) {
  const std::string line = xs(40) + " " + ys(38);  // wrapped in a body
  struct Case {
    const char* name;
    std::string message;
    std::size_t preamble_len;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"not_internet", fixture::plain_message("From: x\n" + line + "\n"), kPlainPreambleLen,
       "From: x\n" + line + "\n"},
      {"internet_before_its_sender_field",
       fixture::internet_message("From: x\n" + line + "\nSender: y\n\nHi\n"), kInternetPreambleLen,
       "From: x\n" + line + "\n\n\nHi\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvertedMessage r = convert(c.message, CODING_DOSCIM);
    EXPECT_TRUE(file_is(r, c.message, c.preamble_len, c.out));
  }
}

// The step of the "@" that starts escape mode is already a body step: when
// it ends at column 80, the line it ends is wrapped after its last space,
// although every other step of that line was made outside the body. The
// text after the space is scanned again in escape mode, where "@b" is two
// ordinary characters.
TEST(LineWrap, EscapeMarkerEndingAtTheWrapColumnWrapsItsLine) {
  std::string words;
  for (int i = 0; i < 15; ++i) words += "word ";  // 75 characters
  const std::string m = fixture::plain_message("Hello\n" + words + "abc@b\nnext\n");
  const ConvertedMessage r = convert(m, CODING_DOSCIM);
  EXPECT_TRUE(file_is(r, m, kPlainPreambleLen, "Hello\n" + words + "\r\nabc@b\nnext\n"));
  EXPECT_EQ(r.state.header_state, HS_ESCAPED);
  // One character less and the line ends at column 79: escape mode starts
  // with the line unwrapped, its "@b" gone.
  const std::string m2 = fixture::plain_message("Hello\n" + words + "ab@b\nnext\n");
  const ConvertedMessage r2 = convert(m2, CODING_DOSCIM);
  EXPECT_TRUE(file_is(r2, m2, kPlainPreambleLen, "Hello\n" + words + "ab\nnext\n"));
}

// The line starts at 9450; the scan of the first (full) block stops at 9500
// and the line's 79th character falls at position 28 of the second block.
// The search stops at that block's first step: a line whose only space lies
// in the previous block is not wrapped (within one block the same line is,
// see continuation_without_a_space above), while one with a space after the
// block start is wrapped there.
TEST(LineWrap, LineBegunInThePreviousBlockIsNotWrappedBackPastTheBlockStart) {
  struct Case {
    const char* name;
    std::string line;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"only_space_in_the_previous_block", xs(10) + " " + ys(100) + "\n",
       xs(10) + " " + ys(100) + "\r\n"},
      {"space_at_position_10_of_the_block", xs(10) + " " + ys(49) + " " + ys(60) + "\n",
       xs(10) + " " + ys(49) + " \r\n" + ys(60) + "\r\n"},
  };
  const std::size_t body_at = kInternetPreambleLen + kLfHeader.size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m = fixture::internet_message(
        kLfHeader + fixture::filler_lines(9450 - body_at) + c.line + fixture::filler_lines(600));
    ASSERT_EQ(m.find(xs(10)), 9450u);
    ASSERT_GE(m.size(), 10000u);

    const ConvertedMessage r = convert(m, CODING_DOSCIM);
    EXPECT_TRUE(file_is(r, m, kInternetPreambleLen,
                        "\n\n" + fixture::filler_lines(9450 - body_at, "\r\n") + c.out +
                            fixture::filler_lines(600, "\r\n"),
                        500));
  }
}

}  // namespace
}  // namespace kestrune
