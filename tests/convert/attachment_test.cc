// Attachment detection: a uuencoded file (a begin line at column 1 and full
// data lines) and a base64 body on a Content-Transfer-Encoding line; the
// decode notice that replaces the rest of the message, in both forms, and
// the end of the scan behind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert_checks.h"

namespace kestrune {
namespace {

using convert_test::base64_notice;
using convert_test::convert;
using convert_test::file_is;
using convert_test::kInternetPreambleLen;
using convert_test::kPlainPreambleLen;
using convert_test::uu_notice;

// A full first data line: the length character and 60 characters.
const std::string kData61 = "M" + std::string(60, '5');
// Two full data lines behind a begin line.
const std::string kDataLines = kData61 + "\n" + kData61 + "\n";

// The four notices written out whole.
constexpr std::string_view kUuNoticeBasket =
    "\n\n------------------------------------------------------\n"
    " File decoded: photo.gif\n\n uu encoding:   Content decoded by UUDECODE \n\n"
    " decoded file is stored in your BASKET.IN directory\n"
    "------------------------------------------------------\n";
constexpr std::string_view kUuNoticeFolder =
    "\n\n------------------------------------------------------\n"
    " File decoded: photo.gif\n\n uu encoding:   Content decoded by UUDECODE \n\n"
    " decoded file is stored in your C:\\DL directory\n"
    "------------------------------------------------------\n";
constexpr std::string_view kBase64NoticeBasket =
    "\n\n------------------------------------------------------\n"
    "Content-Disposition: attachment; filename=\"a.zip\""
    " File decoded: a.zip\n\n base64 encoding:   Content decoded by MUNPACK \n\n"
    " decoded file is stored in your BASKET.IN directory\n"
    "------------------------------------------------------\n";
constexpr std::string_view kBase64NoticeFolder =
    "\n\n------------------------------------------------------\n"
    "Content-Disposition: attachment; filename=\"a.zip\""
    " File decoded: a.zip\n\n base64 encoding:   Content decoded by MUNPACK \n\n"
    " decoded file is stored in your C:\\DL directory\n"
    "------------------------------------------------------\n";

// 218 bytes plus name and folder; 221 plus copied line, name and folder.
static_assert(kUuNoticeBasket.size() == 218 + 9 + 9);
static_assert(kUuNoticeFolder.size() == 218 + 9 + 5);
static_assert(kBase64NoticeBasket.size() == 221 + 49 + 5 + 9);
static_assert(kBase64NoticeFolder.size() == 221 + 49 + 5 + 5);

TEST(DecodeNotice, HelpersSpellTheNoticesOutInFull) {
  EXPECT_EQ(uu_notice("photo.gif"), kUuNoticeBasket);
  EXPECT_EQ(uu_notice("photo.gif", "C:\\DL"), kUuNoticeFolder);
  EXPECT_EQ(base64_notice("Content-Disposition: attachment; filename=\"a.zip\"", "a.zip"),
            kBase64NoticeBasket);
  EXPECT_EQ(base64_notice("Content-Disposition: attachment; filename=\"a.zip\"", "a.zip",
                          "C:\\DL"),
            kBase64NoticeFolder);
}

struct FolderCase {
  std::string download_dir;
  std::string_view notice;
  std::size_t file_size;
};

// The notice takes the place of the begin line and everything after it; its
// line ends are single LF bytes also in a body whose LF become CR LF.
TEST(UuencodeStart, NoticeReplacesTheRestOfTheMessage) {
  const std::string m = fixture::internet_message(
      "Sender: y\n\nSee the file.\nbegin 644 photo.gif\n" + kDataLines + "M" +
      std::string(20, '5') + "\n`\nend\nAfter the file\n");
  ASSERT_EQ(m.size(), 355u);
  const std::vector<FolderCase> cases = {
      {"", kUuNoticeBasket, 396},
      {"C:\\DL", kUuNoticeFolder, 392},
  };
  for (const FolderCase& c : cases) {
    for (Coding coding : {CODING_WINCIM, CODING_DOSCIM}) {
      SCOPED_TRACE(c.download_dir + (coding == CODING_WINCIM ? " wincim" : " doscim"));
      const ConvertedMessage r = convert(m, coding, c.download_dir);
      EXPECT_TRUE(file_is(r, m, kInternetPreambleLen,
                          "\n\nSee the file.\r\n" + std::string(c.notice)));
      EXPECT_EQ(r.bytes.size(), c.file_size);  // longer than the message: no blanks
      EXPECT_EQ(r.state.body_coding, BC_UUENCODE);
      EXPECT_EQ(r.state.attach_name.view(), "photo.gif");
      EXPECT_EQ(r.console, convert_test::kInternetEcho);
    }
  }
}

struct BeginCase {
  const char* name;
  std::string text;      // behind a first line
  bool detected;
  std::string attach_name;
};

void check_begin_cases(const std::string& first_line, const std::string& first_out,
                       HeaderState state, const std::vector<BeginCase>& cases) {
  for (const BeginCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m = fixture::plain_message(first_line + c.text);
    const ConvertedMessage r = convert(m);
    const std::string out = first_out + (c.detected ? uu_notice(c.attach_name) : c.text);
    EXPECT_TRUE(file_is(r, m, kPlainPreambleLen, out));
    EXPECT_EQ(r.state.body_coding, c.detected ? BC_UUENCODE : BC_PLAIN);
    EXPECT_EQ(r.state.attach_name.view(), c.attach_name);
    EXPECT_EQ(r.state.header_state, state);
  }
}

TEST(UuencodeStart, BeginLineAndItsNearMisses) {
  check_begin_cases("Hello\n", "Hello\n", HS_NONE, {
      {"upper_case_BEGIN", "BEGIN 644 a.gif\n" + kDataLines, true, "a.gif"},
      {"capital_Begin", "Begin 644 a.gif\n" + kDataLines, true, "a.gif"},
      {"no_space_before_the_mode", "begin644 photo.gif\n" + kDataLines, true, "photo.gif"},
      {"at_sign_ends_the_name", "begin 644 me@host.gif\n" + kDataLines, true, "me"},
      {"several_spaces", "begin   644   spaced.gif\n" + kDataLines, true, "spaced.gif"},
      {"crlf_line_ends",
       "begin 644 photo.gif\r\n" + kData61 + "\r\n" + kData61 + "\r\n", true, "photo.gif"},
      // Outside an escaped message "@" is a data character like any other
      // (uuencoded data is full of them), never the start of an escape.
      {"at_sign_is_data_outside_escaped_messages",
       "begin 644 a.gif\nM" + std::string(30, '5') + "@" + std::string(29, '5') + "\n" + kData61 +
           "\n",
       true, "a.gif"},
      // The "@" pairs of an escaped message count as their escapes: "@" LF
      // is one unit and that LF does not end the line ...
      {"at_sign_and_line_feed_are_one_unit",
       "begin 644 a.gif\nM" + std::string(59, '5') + "@\n\n" + kData61 + "\n", true, "a.gif"},
      // ... also when the message's first "@b" is the one that ends the begin
      // line, so escape mode has not started when the line is tested.
      {"escapes_begin_on_the_begin_line",
       "begin 644 photo.gif@b\n" + kData61 + "@b\n" + kData61 + "@b\n", true, "photo.gif"},
      // ... and 61 characters taken plainly count as a full line too.
      {"at_b_is_two_characters_outside_escaped_messages",
       "begin 644 a.gif\nM" + std::string(58, '5') + "@b\n" + kData61 + "\n", true, "a.gif"},
      {"sixty_characters",
       "begin 644 a.gif\nM" + std::string(59, '5') + "\n" + kData61 + "\n", false, "a.gif"},
      {"sixty_two_characters",
       "begin 644 a.gif\nM" + std::string(61, '5') + "\n" + kData61 + "\n", false, "a.gif"},
      {"one_data_line_only", "begin 644 a.gif\n" + kData61 + "\n`\nend\n", false, "a.gif"},
      // The "M" of the second data line is the last byte of the message.
      {"second_data_line_is_the_last_byte", "begin 644 a.gif\n" + kData61 + "\nM", true, "a.gif"},
      {"first_data_line_ends_the_data", "begin 644 a.gif\n" + kData61, false, "a.gif"},
      {"lower_case_m_lines",
       "begin 644 a.gif\nm" + std::string(60, '5') + "\nm" + std::string(60, '5') + "\n", false,
       "a.gif"},
      {"begin_here", "begin here\n" + kDataLines, false, ""},
      // Passes the digit test, so the rest of the line becomes the name.
      {"begin_2_weeks_ago", "Begin 2 weeks ago\nno data\n", false, "weeks ago"},
      {"not_at_the_start_of_a_line", "x begin 644 a.gif\n" + kDataLines, false, ""},
  });
}

TEST(UuencodeStart, EscapedMessageCountsAtBAsNothingAndAtAtAsOne) {
  const std::string name_line = "begin 644 photo.gif@b\n";
  check_begin_cases("Hello@b\n", "Hello\n", HS_ESCAPED, {
      {"at_b_line_ends",
       name_line + kData61 + "@b\n" + kData61 + "@b\n", true, "photo.gif"},
      {"at_at_counts_one",
       name_line + "M" + std::string(58, '5') + "@@5@b\n" + kData61 + "@b\n", true,
       "photo.gif"},
      // An "@" and the byte after it are one unit: "@" LF counts 1 and that
      // LF does not end the line.
      {"at_sign_and_line_feed_are_one_unit",
       name_line + "M" + std::string(59, '5') + "@\n\n" + kData61 + "@b\n", true, "photo.gif"},
      // 61 bytes before "@b", but only 60 characters.
      {"at_at_is_not_two",
       name_line + "M" + std::string(57, '5') + "@@5@b\n" + kData61 + "@b\n", false,
       "photo.gif"},
  });
}

// The first character of the text is scanned with column 0, the second with
// column 1.
TEST(UuencodeStart, ColumnOneAtTheStartOfTheText) {
  check_begin_cases("", "", HS_NONE, {
      {"first_character", "begin 644 a.gif\n" + kDataLines, false, ""},
  });
  check_begin_cases("x", "x", HS_NONE, {
      {"second_character", "begin 644 a.gif\n" + kDataLines, true, "a.gif"},
  });
}

// "begin" must end by position 9500 of its block: at 9495 it does, at 9496
// it would reach 9500. Once in a last block of fewer than 10000 bytes, once
// in a full first block (which then carries 500 bytes when nothing is found).
TEST(UuencodeStart, BeginAt9495OfABlockIsFoundAt9496IsText) {
  for (bool full : {false, true}) {
    for (std::size_t at : {std::size_t{9495}, std::size_t{9496}}) {
      SCOPED_TRACE(std::to_string(at) + (full ? " full block" : " last block"));
      const std::string before = fixture::filler_lines(at - kPlainPreambleLen);
      std::string text = before + "begin 644 a.gif\n" + kDataLines + "end\n";
      if (full) text += fixture::filler_lines(1000);
      const std::string m = fixture::plain_message(text);
      ASSERT_EQ(m.find("begin"), at);
      ASSERT_EQ(m.size() >= 10000, full);
      const ConvertedMessage r = convert(m);
      if (at == 9495) {
        EXPECT_TRUE(file_is(r, m, kPlainPreambleLen, before + uu_notice("a.gif")));
        EXPECT_EQ(r.bytes.size(), full ? m.size() : 9495u + 232u);
        EXPECT_EQ(r.state.body_coding, BC_UUENCODE);
        EXPECT_EQ(r.state.attach_name.view(), "a.gif");
      } else {
        EXPECT_TRUE(file_is(r, m, kPlainPreambleLen, text, full ? 500 : 0));
        EXPECT_EQ(r.bytes.size(), m.size() + (full ? 500 : 0));
        EXPECT_EQ(r.state.body_coding, BC_PLAIN);
        EXPECT_EQ(r.state.attach_name.view(), "");
      }
    }
  }
}

// The scan ends at the notice: the first block stops at 9500 and carries 500
// bytes, the begin line stands in the second block, the third and fourth
// blocks are read whole and unscanned, and the file is 35500 bytes: the
// text up to the notice, then blanks.
TEST(UuencodeStart, LaterBlocksAreNotScannedAndBecomeBlanks) {
  const std::string before = fixture::filler_lines(12000 - kPlainPreambleLen);
  std::string text = before + "begin 644 a.gif\n" + kDataLines;
  text += fixture::filler_lines(35000 - kPlainPreambleLen - text.size());
  const std::string m = fixture::plain_message(text);
  ASSERT_EQ(m.size(), 35000u);
  const ConvertedMessage r = convert(m);
  EXPECT_TRUE(file_is(r, m, kPlainPreambleLen, before + uu_notice("a.gif"), 500));
  EXPECT_EQ(r.bytes.size(), 35500u);
  EXPECT_EQ(r.state.body_coding, BC_UUENCODE);
}

// The notice is written although the part header is being dropped; it
// shows the line after the encoding line.
TEST(Base64Start, MultipartAttachmentInAnInternetMessage) {
  const std::string m = fixture::internet_message(
      "Sender: y\n"
      "Content-Type: multipart/mixed; boundary=\"XX\"\n"
      "\n"
      "--XX\n"
      "Content-Type: text/plain; charset=us-ascii\n"
      "\n"
      "See attached.\n"
      "--XX\n"
      "Content-Type: application/zip; name=\"a.zip\"\n"
      "Content-Transfer-Encoding: base64\n"
      "Content-Disposition: attachment; filename=\"a.zip\"\n"
      "\n"
      "UEsDBBQAAAAIAA==\n"
      "--XX--\n");
  const std::vector<FolderCase> cases = {
      {"", kBase64NoticeBasket, 444},
      {"C:\\DL", kBase64NoticeFolder, 440},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.download_dir);
    const ConvertedMessage r = convert(m, CODING_WINCIM, c.download_dir);
    EXPECT_TRUE(
        file_is(r, m, kInternetPreambleLen, "\n\nSee attached.\r\n" + std::string(c.notice)));
    EXPECT_EQ(r.bytes.size(), c.file_size);
    EXPECT_EQ(r.state.body_coding, BC_BASE64);
    EXPECT_EQ(r.state.attach_name.view(), "a.zip");
    EXPECT_EQ(r.state.header_state, HS_SKIPPING);
  }
}

struct Base64Case {
  const char* name;
  std::string text;  // behind a first empty line
  std::string out;
  BodyCoding body_coding;
};

TEST(Base64Start, OnAContentTransferEncodingLineOnly) {
  const std::vector<Base64Case> cases = {
      {"upper_case_BASE64",
       "Content-Transfer-Encoding: BASE64\nContent-Disposition: attachment\n\nQUJD\n",
       " " + base64_notice("Content-Disposition: attachment", ""), BC_BASE64},
      {"empty_next_line", "Content-Transfer-Encoding: Base64\n\nQUJD\n",
       " " + base64_notice("", ""), BC_BASE64},
      {"cr_of_the_copied_line_is_kept",
       "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment\r\n\r\nQUJD\r\n",
       " " + base64_notice("Content-Disposition: attachment\r", ""), BC_BASE64},
      {"at_any_column", "Content-Transfer-Encoding: 7bit base64\n\nQUJD\n",
       " 7bit " + base64_notice("", ""), BC_BASE64},
      {"name_from_the_content_type_line",
       "Content-Type: application/zip; name=\"a.zip\"\nContent-Transfer-Encoding: base64\n\n",
       " application/zip;  \n " + base64_notice("", "a.zip"), BC_BASE64},
      {"not_an_encoding_line", "X-Encoding: base64\nQUJD\n", "X-Encoding: base64\nQUJD\n",
       BC_PLAIN},
      {"word_at_a_line_start", "base64 is a word\n", "base64 is a word\n", BC_PLAIN},
      // Without a blank after the colon the 26-byte skip outputs the "b"
      // itself; it is not dispatched.
      {"no_blank_after_the_colon", "Content-Transfer-Encoding:base64\nx\n", "base64\nx\n",
       BC_PLAIN},
  };
  for (const Base64Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m = fixture::plain_message("\n" + c.text);
    const ConvertedMessage r = convert(m);
    EXPECT_TRUE(file_is(r, m, kPlainPreambleLen, "\n" + c.out));
    EXPECT_EQ(r.state.body_coding, c.body_coding);
  }
}

// Everything behind the notice, across blocks, becomes blanks.
TEST(Base64Start, RestOfTheMessageBecomesBlanks) {
  std::string text = "\nContent-Transfer-Encoding: base64\n\n";
  for (int k = 0; k < 250; ++k) text += std::string(60, 'Q') + "\n";
  const std::string m = fixture::plain_message(text);
  ASSERT_EQ(m.size(), 15409u);
  const ConvertedMessage r = convert(m);
  EXPECT_TRUE(file_is(r, m, kPlainPreambleLen, "\n " + base64_notice("", "")));
  EXPECT_EQ(r.bytes.size(), 15409u);
  EXPECT_EQ(r.state.body_coding, BC_BASE64);
}

}  // namespace
}  // namespace kestrune
