// The scanner and its header filter: dropping the Internet header from its
// Sender: field to the empty line, the body's line ends, the "@b" escape
// marker, the charset warning, multipart preambles and boundary lines, the
// column count that decides what stands at column 1, and bytes of 80h and
// above.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert_checks.h"

namespace kestrune {
namespace {

using namespace std::string_literals;
using convert_test::convert;
using convert_test::file_is;
using convert_test::kCharsetWarning;
using convert_test::kInternetEcho;
using convert_test::kInternetPreambleLen;
using convert_test::kPlainEcho;
using convert_test::kPlainPreambleLen;

struct TextCase {
  const char* name;
  bool internet;
  std::string text;
  std::string out;
  HeaderState state;
};

void check_text_cases(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m =
        c.internet ? fixture::internet_message(c.text) : fixture::plain_message(c.text);
    const std::size_t p = c.internet ? kInternetPreambleLen : kPlainPreambleLen;
    const ConvertedMessage r = convert(m);
    EXPECT_TRUE(file_is(r, m, p, c.out));
    EXPECT_EQ(r.state.header_state, c.state);
    EXPECT_EQ(r.console, c.internet ? kInternetEcho : kPlainEcho);
  }
}

TEST(HeaderFilter, DropsFromSenderToTheEmptyLine) {
  check_text_cases({
      {"lf_header",
       true,
       "Sender: jane@example.org\nFrom: Jane <jane@example.org>\nSubject: Hi\n\n"
       "Hello there\nBye\n",
       "\n\nHello there\r\nBye\r\n",
       HS_BODY_LF},
      {"crlf_header",
       true,
       "Sender: jane@example.org\r\nSubject: Hi\r\n\r\nHello there\r\nBye\r\n",
       "\n\nHello there\r\nBye\r\n",
       HS_BODY_CRLF},
      {"return_path_before_sender",
       true,
       "Return-Path: x\nSender: y\nSubject: s\n\nHello\n",
       "Return-Path: x\n\n\nHello\r\n",
       HS_BODY_LF},
      {"x_sender_drops_from_its_s", true, "X-Sender: y\nTo: z\n\nHello\n", "X-\n\nHello\r\n",
       HS_BODY_LF},
      {"sender_at_any_column", true, "Reply-To: x Sender: y\n\nHi\n", "Reply-To: x \n\nHi\r\n",
       HS_BODY_LF},
      {"senders_is_not_sender",
       true,
       "Senders: x\nSender: y\n\nHi\n",
       "Senders: x\n\n\nHi\r\n",
       HS_BODY_LF},
      {"lower_case_sender", true, "sender: y\n\nHi\n", "sender: y\n\nHi\n", HS_INTERNET},
      {"not_internet_keeps_everything",
       false,
       "Sender: y\nSubject: s\n\nHello\n",
       "Sender: y\nSubject: s\n\nHello\n",
       HS_NONE},
      {"line_holding_a_blank_does_not_end_it",
       true,
       "Sender: y\n \nStill: header\n\nBody\n",
       "\n\nBody\r\n",
       HS_BODY_LF},
      {"never_ending_header",
       true,
       "Return-Path: x\nSender: y\nSubject: s\nNo blank line here\n",
       "Return-Path: x\n",
       HS_SKIPPING},
      {"sender_in_the_body_when_the_header_had_none",
       true,
       "From: x\n\nHello\nSender: y\nmore\n\nAfter\n",
       "From: x\n\nHello\n\n\nAfter\r\n",
       HS_BODY_LF},
      {"sender_after_the_header_is_text",
       true,
       "Sender: y\n\nSender: z\n",
       "\n\nSender: z\r\n",
       HS_BODY_LF},
      // At the end of the data: "Sender:" needs all its 7 bytes there.
      {"sender_at_the_end_of_the_data", true, "Hi\nSender:", "Hi\n", HS_SKIPPING},
      {"sender_cut_by_the_end_of_the_data", true, "Hi\nSender", "Hi\nSender", HS_INTERNET},
      // The empty line alone decides the body's line ends.
      {"crlf_lines_then_lf_empty_line",
       true,
       "Sender: y\r\n\nBody\r\n",
       "\n\nBody\r\r\n",
       HS_BODY_LF},
      {"lf_lines_then_crlf_empty_line",
       true,
       "Sender: y\nX: z\n\r\nBody\n",
       "\n\nBody\n",
       HS_BODY_CRLF},
      {"escape_marker_ends_a_dropped_header",
       true,
       "Sender: y@b\nSubject: s\n\nHello@b\nBye\n",
       "\nSubject: s\n\nHello@b\nBye\n",
       HS_ESCAPED},
  });
}

TEST(HeaderFilter, BytesOf80hAndAboveAreOutputUnchangedExceptWhileDropping) {
  check_text_cases({
      {"plain", false, "caf\xE9 \x82\xFF\x80\n", "caf\xE9 \x82\xFF\x80\n", HS_NONE},
      {"dropped_then_body",
       true,
       "Sender: \xE9\xFF\n\n\xE9\x80\xFF\n",
       "\n\n\xE9\x80\xFF\r\n",
       HS_BODY_LF},
  });
}

TEST(EscapeMarker, FirstAtBLineEndBecomesABareLfAndLaterOnesPassThrough) {
  check_text_cases({
      {"address_ending_in_b", false, "Mail to x@b\nNext\n", "Mail to x\nNext\n", HS_ESCAPED},
      {"later_markers_kept",
       false,
       "Line one@b\nLine two@b\n",
       "Line one\nLine two@b\n",
       HS_ESCAPED},
      {"at_at_b", false, "x@@b\n", "x@\n", HS_ESCAPED},
      {"blank_after_b", false, "x@b \n", "x@b \n", HS_NONE},
      {"upper_case_b", false, "x@B\n", "x@B\n", HS_NONE},
      // The marker's bytes must all lie in the data.
      {"marker_at_the_end_of_the_data", false, "x@b\n", "x\n", HS_ESCAPED},
      {"marker_without_its_lf", false, "x@b", "x@b", HS_NONE},
      {"at_sign_last", false, "x@", "x@", HS_NONE},
  });
}

// 9499 is the last position scanned in the first (full) block; the bytes
// from 9500 on are carried to position 0 of the second block, where a look
// back before position 0 finds 0, not the LF of the line before.
TEST(HeaderFilter, EmptyLineAtTheStartOfABlockDoesNotEndTheHeader) {
  struct Case {
    const char* name;
    std::string empty_line;  // at file offset 9500, behind a LF at 9499
    std::string real_end;    // the empty line that then ends the header
    HeaderState state;
  };
  const std::vector<Case> cases = {
      {"lf_at_position_0", "\n", "\n", HS_BODY_LF},
      {"cr_lf_at_positions_0_and_1", "\r\n", "\r\n", HS_BODY_CRLF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "Sender: y\n";
    text += fixture::filler_lines(9499 - kInternetPreambleLen - text.size() + 1);
    ASSERT_EQ(kInternetPreambleLen + text.size(), 9500u);
    text += c.empty_line + "More: x\n";
    text += fixture::filler_lines(600);
    text += c.real_end + "Body\n";
    const std::string m = fixture::internet_message(text);
    ASSERT_GE(m.size(), 10000u);
    ASSERT_LT(m.size(), 10500u);

    const ConvertedMessage r = convert(m);
    const std::string body = c.state == HS_BODY_LF ? "Body\r\n" : "Body\n";
    EXPECT_TRUE(file_is(r, m, kInternetPreambleLen, "\n\n" + body, 500));
    EXPECT_EQ(r.bytes.size(), m.size() + 500);  // 500 bytes carried, counted twice
    EXPECT_EQ(r.state.header_state, c.state);
  }
}

// Every LF of the body becomes CR LF: three blocks (carrying 500 bytes
// twice) whose output is about twice their input; the file is longer than
// the message, so there is no padding.
TEST(HeaderFilter, BodyOfLineFeedsDoublesAcrossBlocks) {
  const std::string m = fixture::internet_message("Sender: y\n\n" + std::string(20000, '\n'));
  ASSERT_EQ(m.size(), 20154u);
  for (Coding coding : {CODING_WINCIM, CODING_DOSCIM}) {
    SCOPED_TRACE(static_cast<int>(coding));
    const ConvertedMessage r = convert(m, coding);
    std::string out = "\n\n";
    for (int k = 0; k < 20000; ++k) out += "\r\n";
    EXPECT_TRUE(file_is(r, m, kInternetPreambleLen, out, 1000));
    EXPECT_EQ(r.bytes.size(), 40145u);
  }
}

struct WarningCase {
  const char* name;
  bool internet;
  std::string text;
  std::string out;
  int warnings;
};

TEST(CharsetWarning, PrintedAtTheStepAfterEachHeaderEndOfAnUnsupportedQpMessage) {
  const std::vector<WarningCase> cases = {
      {"qp_without_charset",
       true,
       "Sender: y\nContent-Transfer-Encoding: quoted-printable\n\nHello =E9\n",
       "\n\nHello =E9\r\n",
       1},
      {"message_ends_with_the_empty_line",
       true,
       "Sender: y\nContent-Transfer-Encoding: quoted-printable\n\n",
       "\n\n",
       0},
      {"charset_named",
       true,
       "Sender: y\nContent-Type: text/plain; charset=iso-8859-1\n"
       "Content-Transfer-Encoding: quoted-printable\n\nHello =E9\n",
       "\n\nHello \xE9\r\n",
       0},
      {"not_quoted_printable", true, "Sender: y\n\nHello =E9\n", "\n\nHello =E9\r\n", 0},
      // Starting escape mode is due the warning as well.
      {"escape_mode_begins",
       false,
       "\nContent-Transfer-Encoding: quoted-printable\nHi@b\nThere\n",
       "\n quoted-printable\nHi\nThere\n",
       1},
      // Once for each header end: the part header's and the next part's.
      {"multipart_prints_it_twice",
       true,
       "Sender: y\nContent-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\n"
       "Content-Transfer-Encoding: quoted-printable\n\nA=E9\n--XX\n\nB\n",
       "\n\nA=E9\r\n\n\nB\r\n",
       2},
  };
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m =
        c.internet ? fixture::internet_message(c.text) : fixture::plain_message(c.text);
    const ConvertedMessage r = convert(m);
    std::string console(c.internet ? kInternetEcho : kPlainEcho);
    for (int k = 0; k < c.warnings; ++k) console += kCharsetWarning;
    EXPECT_EQ(r.console, console);
    EXPECT_TRUE(file_is(r, m, c.internet ? kInternetPreambleLen : kPlainPreambleLen, c.out));
  }
}

// The header ends with the last step of the first block (position 9499); the
// warning falls on the first step of the second block.
TEST(CharsetWarning, DueWarningIsKeptAcrossTheBlockBoundary) {
  std::string text = "Sender: y\nContent-Transfer-Encoding: quoted-printable\n";
  text += fixture::filler_lines(9498 - kInternetPreambleLen - text.size() + 1);
  text += "\n";
  ASSERT_EQ(kInternetPreambleLen + text.size(), 9500u);
  const std::string body = "Body =E9 " + std::string(600, 'a') + "\n";
  text += body;
  const std::string m = fixture::internet_message(text);
  ASSERT_GE(m.size(), 10000u);

  const ConvertedMessage r = convert(m);
  EXPECT_EQ(r.console, std::string(kInternetEcho) + std::string(kCharsetWarning));
  EXPECT_TRUE(file_is(r, m, kInternetPreambleLen,
                      "\n\nBody =E9 " + std::string(600, 'a') + "\r\n", 500));
}

TEST(Multipart, InternetMessageWithQuotedBoundary) {
  const std::string m = fixture::internet_message(
      "Sender: y\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"XX\"\n"
      "\n"
      "This is a multi-part message.\n"
      "--XX\n"
      "Content-Type: text/plain; charset=us-ascii\n"
      "\n"
      "Part one\n"
      "--XX\n"
      "Content-Type: text/plain\n"
      "\n"
      "Part two\n"
      "--XX--\n"
      "\n"
      "Epilogue\n");
  const ConvertedMessage r = convert(m);
  EXPECT_TRUE(file_is(r, m, kInternetPreambleLen,
                      "\n\nPart one\r\n\n\nPart two\r\n\n\nEpilogue\r\n"));
  EXPECT_EQ(r.state.header_state, HS_BODY_LF);
  EXPECT_TRUE(r.state.multipart);
  EXPECT_EQ(r.state.boundary.view(), "--XX");
  EXPECT_TRUE(r.state.charset_ok);
  EXPECT_EQ(r.state.content_state, CT_NONE);
  EXPECT_EQ(r.console, kInternetEcho);
}

// Not an Internet message: the first boundary only ends the multipart
// preamble (its line end stays), the first part's header is output, and
// only the later boundary drops its part's header.
TEST(Multipart, PlainMessageWithQuotedBoundary) {
  const std::string m = fixture::plain_message(
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"XX\"\n"
      "\n"
      "Preamble text\n"
      "-- not the boundary\n"
      "--XX\n"
      "Content-Type: text/plain\n"
      "\n"
      "Part one\n"
      "--XX\n"
      "Content-Type: text/plain\n"
      "\n"
      "Part two\n"
      "--XX--\n");
  const ConvertedMessage r = convert(m);
  EXPECT_TRUE(file_is(r, m, kPlainPreambleLen,
                      "MIME-Version: 1.0\n \"-\n text/plain\n\nPart one\n\n\nPart two\r\n"));
  EXPECT_EQ(r.state.header_state, HS_SKIPPING);
  EXPECT_TRUE(r.state.multipart);
  EXPECT_EQ(r.state.boundary.view(), "--XX");
}

struct PreambleRuleCase {
  const char* name;
  std::string rest;  // after the Content-Type line, without its line end
  std::string out;   // after what that line gives
  ContentState content_state;
  bool charset_ok;
};

TEST(Multipart, PreamblePassesOverEverythingUpToTheFirstBoundaryAtColumnOne) {
  const std::string head =
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"XX\"";
  const std::string head_out = "MIME-Version: 1.0\n \"";
  const std::vector<PreambleRuleCase> cases = {
      {"first_boundary_gives_its_line_end", "\nPreamble\n--XX\nBody\n", "\nBody\n", CT_NONE,
       false},
      {"boundary_not_at_column_1", "\nx--XX\n--XX\nBody\n", "\nBody\n", CT_NONE, false},
      // A line that begins with the boundary's first byte but is not the
      // boundary: that byte is dispatched, the rest of the line passed over.
      {"dash_line_not_the_boundary", "\n--X\n--XX\nBody\n", "-\nBody\n", CT_NONE, false},
      // The byte right after the matched boundary is at column 1.
      {"byte_after_boundary_is_at_column_1",
       "\n--XXContent-Type: text/plain; charset=iso-8859-1\nBody\n",
       " text/plain; charset=iso-8859-1\nBody\n", CT_NONE, true},
      {"boundary_at_the_end_of_the_data", "\nPreamble\n--XX", "", CT_NONE, false},
      {"boundary_never_comes", "\nno boundary here\n--X\n", "-", CT_PREAMBLE, false},
      {"boundary_cut_by_the_end_of_the_data", "\nPreamble\n--X", "-", CT_PREAMBLE, false},
  };
  for (const PreambleRuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m = fixture::plain_message(head + c.rest);
    const ConvertedMessage r = convert(m);
    EXPECT_TRUE(file_is(r, m, kPlainPreambleLen, head_out + c.out));
    EXPECT_EQ(r.state.content_state, c.content_state);
    EXPECT_EQ(r.state.charset_ok, c.charset_ok);
    EXPECT_EQ(r.state.header_state, HS_NONE);
  }
}

// An unquoted boundary sets multipart only; with boundary empty, only a
// zero byte at column 1 counts as a boundary line.
TEST(Multipart, UnquotedBoundaryLeavesBoundaryEmpty) {
  const std::string m = fixture::plain_message(
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=XX\n"
      "\n"
      "--XX\n"
      "Content-Type: text/plain\n"
      "\n"
      "Hello\n"
      "\0hidden\n"s);
  const ConvertedMessage r = convert(m);
  EXPECT_TRUE(file_is(r, m, kPlainPreambleLen,
                      "MIME-Version: 1.0\n boundary=XX\n\n--XX\n text/plain\n\nHello\n"));
  EXPECT_TRUE(r.state.multipart);
  EXPECT_TRUE(r.state.boundary.empty());
  EXPECT_EQ(r.state.header_state, HS_SKIPPING);
}

// The first character of the text is scanned with column 0, the second
// with column 1, and so is the first character after every line end.
TEST(ColumnCount, FieldAtTheFirstCharacterOfTheTextIsNotAtColumnOne) {
  const std::string line = "Content-Type: text/plain; charset=iso-8859-1\n";
  struct Case {
    const char* name;
    std::string text;
    std::string out;
    bool charset_ok;
  };
  const std::vector<Case> cases = {
      {"first_character", line, line, false},
      {"second_line", line + line, line + " text/plain; charset=iso-8859-1\n", true},
      {"second_character", "x" + line, "x text/plain; charset=iso-8859-1\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m = fixture::plain_message(c.text);
    const ConvertedMessage r = convert(m);
    EXPECT_TRUE(file_is(r, m, kPlainPreambleLen, c.out));
    EXPECT_EQ(r.state.charset_ok, c.charset_ok);
  }
}

}  // namespace
}  // namespace kestrune
