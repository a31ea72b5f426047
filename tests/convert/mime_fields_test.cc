// The MIME field handlers: Content-Type with its text type, charset,
// multipart boundary and name parameter, and Content-Transfer-Encoding with
// quoted-printable; each by its exact word and byte count, and what each
// leaves of the line in the output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert_checks.h"

namespace kestrune {
namespace {

using convert_test::convert;
using convert_test::file_is;
using convert_test::kPlainPreambleLen;

// A line of a plain message, scanned from column 1 (it follows a LF), and
// what the handlers make of it. Lines without a final LF leave their
// per-line state for the checks.
struct FieldCase {
  const char* name;
  std::string line;
  std::string out;
  ContentState content_state = CT_NONE;
  bool charset_ok = false;
  BodyCoding body_coding = BC_PLAIN;
  bool cte_line = false;
  bool multipart = false;
  std::string boundary = {};
  std::string attach_name = {};
};

void check_field_cases(const std::vector<FieldCase>& cases) {
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m = fixture::plain_message("\n" + c.line);
    const ConvertedMessage r = convert(m);
    EXPECT_TRUE(file_is(r, m, kPlainPreambleLen, "\n" + c.out));
    EXPECT_EQ(r.state.content_state, c.content_state);
    EXPECT_EQ(r.state.charset_ok, c.charset_ok);
    EXPECT_EQ(r.state.body_coding, c.body_coding);
    EXPECT_EQ(r.state.cte_line, c.cte_line);
    EXPECT_EQ(r.state.multipart, c.multipart);
    EXPECT_EQ(r.state.boundary.view(), c.boundary);
    EXPECT_EQ(r.state.attach_name.view(), c.attach_name);
    EXPECT_EQ(r.state.header_state, HS_NONE);
  }
}

TEST(ContentTypeField, TextTypeAndCharset) {
  check_field_cases({
      {.name = "text_plain_iso",
       .line = "Content-Type: text/plain; charset=iso-8859-1",
       .out = " text/plain; charset=iso-8859-1",
       .content_state = CT_TEXT,
       .charset_ok = true},
      {.name = "upper_case_text_iso_15",
       .line = "Content-Type: TEXT/PLAIN; charset=ISO-8859-15",
       .out = " TEXT/PLAIN; charset=ISO-8859-15",
       .content_state = CT_TEXT,
       .charset_ok = true},
      {.name = "us_ascii",
       .line = "Content-Type: text/plain; charset=us-ascii",
       .out = " text/plain; charset=us-ascii",
       .content_state = CT_TEXT,
       .charset_ok = true},
      {.name = "US_ASCII",
       .line = "Content-Type: text/plain; charset=US-ASCII",
       .out = " text/plain; charset=US-ASCII",
       .content_state = CT_TEXT,
       .charset_ok = true},
      {.name = "Iso_not_recognised",
       .line = "Content-Type: text/plain; charset=Iso-8859-1",
       .out = " text/plain; charset=Iso-8859-1",
       .content_state = CT_TEXT},
      {.name = "Us_Ascii_not_recognised",
       .line = "Content-Type: text/plain; charset=Us-Ascii",
       .out = " text/plain; charset=Us-Ascii",
       .content_state = CT_TEXT},
      {.name = "windows_1252",
       .line = "Content-Type: text/plain; charset=windows-1252",
       .out = " text/plain; charset=windows-1252",
       .content_state = CT_TEXT},
      {.name = "utf_8",
       .line = "Content-Type: text/plain; charset=utf-8",
       .out = " text/plain; charset=utf-8",
       .content_state = CT_TEXT},
      {.name = "iso_8859_at_the_end_of_the_data",
       .line = "Content-Type: text/plain; charset=iso-8859",
       .out = " text/plain; charset=iso-8859",
       .content_state = CT_TEXT,
       .charset_ok = true},
      {.name = "iso_885_cut_by_the_end_of_the_data",
       .line = "Content-Type: text/plain; charset=iso-885",
       .out = " text/plain; charset=iso-885",
       .content_state = CT_TEXT},
      {.name = "Text_is_not_a_text_type",
       .line = "Content-Type: Text/Plain; charset=iso-8859-1",
       .out = " Text/Plain; charset=iso-8859-1",
       .content_state = CT_HEADER},
      {.name = "tEXT_is_not_a_text_type",
       .line = "Content-Type: tEXT/plain; charset=iso-8859-1",
       .out = " tEXT/plain; charset=iso-8859-1",
       .content_state = CT_HEADER},
      {.name = "charset_on_a_continuation_line",
       .line = "Content-Type: text/plain;\n charset=iso-8859-1",
       .out = " text/plain;\n charset=iso-8859-1"},
      {.name = "charset_without_content_type",
       .line = "X-Charset: text iso-8859-1",
       .out = "X-Charset: text iso-8859-1"},
      {.name = "small_t_in_the_field_name",
       .line = "Content-type: text/plain; charset=iso-8859-1",
       .out = "Content-type: text/plain; charset=iso-8859-1"},
      {.name = "not_at_column_1",
       .line = " Content-Type: text/plain; charset=iso-8859-1",
       .out = " Content-Type: text/plain; charset=iso-8859-1"},
      // The 13-byte skip takes the colon; with no blank behind it the "t" of
      // text is output by the skip itself, not dispatched.
      {.name = "no_blank_after_the_colon",
       .line = "Content-Type:text/plain; charset=iso-8859-1",
       .out = "text/plain; charset=iso-8859-1",
       .content_state = CT_HEADER},
      {.name = "content_disposition_is_ordinary_text",
       .line = "Content-Disposition: attachment; filename=\"a.zip\"",
       .out = "Content-Disposition: attachment; filename=\"a.zip\""},
      {.name = "field_name_alone_at_the_end_of_the_data",
       .line = "Content-Type",
       .out = "",
       .content_state = CT_HEADER},
      {.name = "field_name_cut_short",
       .line = "Content-Typ",
       .out = "Content-Typ"},
  });
}

TEST(ContentTransferEncodingField, QuotedPrintableOnItsFirstFifteenBytes) {
  check_field_cases({
      {.name = "quoted_printable",
       .line = "Content-Transfer-Encoding: quoted-printable",
       .out = " quoted-printable",
       .body_coding = BC_QUOTED,
       .cte_line = true},
      {.name = "final_e_not_compared",
       .line = "Content-Transfer-Encoding: quoted-printabl",
       .out = " quoted-printabl",
       .body_coding = BC_QUOTED,
       .cte_line = true},
      {.name = "other_final_byte",
       .line = "Content-Transfer-Encoding: quoted-printablX",
       .out = " quoted-printablX",
       .body_coding = BC_QUOTED,
       .cte_line = true},
      {.name = "fourteen_bytes",
       .line = "Content-Transfer-Encoding: quoted-printab",
       .out = " quoted-printab",
       .cte_line = true},
      {.name = "Quoted_Printable",
       .line = "Content-Transfer-Encoding: Quoted-Printable",
       .out = " Quoted-Printable",
       .cte_line = true},
      {.name = "QUOTED_PRINTABLE",
       .line = "Content-Transfer-Encoding: QUOTED-PRINTABLE",
       .out = " QUOTED-PRINTABLE",
       .cte_line = true},
      {.name = "anywhere_after_the_field_name",
       .line = "Content-Transfer-Encoding: 8bit, quoted-printable",
       .out = " 8bit, quoted-printable",
       .body_coding = BC_QUOTED,
       .cte_line = true},
      {.name = "not_on_an_encoding_line",
       .line = "X-Encoding: quoted-printable",
       .out = "X-Encoding: quoted-printable"},
      // 22 bytes compared, then 4 skipped untested: ": qu" here.
      {.name = "shortened_field_name",
       .line = "Content-Transfer-Encod: quoted-printable",
       .out = "oted-printable",
       .cte_line = true},
      // The 26-byte skip may end up to four bytes beyond the data.
      {.name = "compared_bytes_alone_at_the_end_of_the_data",
       .line = "Content-Transfer-Encod",
       .out = "",
       .cte_line = true},
      {.name = "field_name_alone_at_the_end_of_the_data",
       .line = "Content-Transfer-Encoding",
       .out = "",
       .cte_line = true},
      // After the 13-byte Content-Type skip the encoding name is tested at
      // the new position.
      {.name = "both_names_in_a_row",
       .line = "Content-Type:Content-Transfer-Encoding: quoted-printable",
       .out = " quoted-printable",
       .content_state = CT_HEADER,
       .body_coding = BC_QUOTED,
       .cte_line = true},
      // The skip ends on the LF, which it outputs as an ordinary byte: no
      // line end, so the line is still an encoding line after it.
      {.name = "line_feed_after_the_colon",
       .line = "Content-Transfer-Encoding:\n quoted-printable",
       .out = "\n quoted-printable",
       .body_coding = BC_QUOTED,
       .cte_line = true},
      {.name = "encoding_line_ends",
       .line = "Content-Transfer-Encoding: quoted-printable\nx",
       .out = " quoted-printable\nx",
       .body_coding = BC_QUOTED},
  });
}

TEST(ContentTypeField, MultipartBoundary) {
  check_field_cases({
      {.name = "quoted_boundary",
       .line = "Content-Type: multipart/mixed; boundary=\"XX\"",
       .out = " \"",
       .content_state = CT_PREAMBLE,
       .multipart = true,
       .boundary = "--XX"},
      {.name = "boundary_on_the_next_indented_line",
       .line = "Content-Type: multipart/mixed;\n\tboundary=\"XX\"",
       .out = " \"",
       .content_state = CT_PREAMBLE,
       .multipart = true,
       .boundary = "--XX"},
      {.name = "other_byte_for_the_equals_sign",
       .line = "Content-Type: multipart/mixed; boundary:\"XX\"",
       .out = " \"",
       .content_state = CT_PREAMBLE,
       .multipart = true,
       .boundary = "--XX"},
      {.name = "unquoted_boundary",
       .line = "Content-Type: multipart/mixed; boundary=XX",
       .out = " boundary=XX",
       .content_state = CT_HEADER,
       .multipart = true},
      {.name = "empty_quoted_boundary",
       .line = "Content-Type: multipart/mixed; boundary=\"\"x\"",
       .out = " \"",
       .content_state = CT_PREAMBLE,
       .multipart = true,
       .boundary = "--\"x"},
      // The LF that ends the copy is output as an ordinary byte; what
      // follows is multipart preamble.
      {.name = "boundary_copy_ended_by_a_line_feed",
       .line = "Content-Type: multipart/mixed; boundary=\"XX\nrest",
       .out = " \n",
       .content_state = CT_PREAMBLE,
       .multipart = true,
       .boundary = "--XX"},
      {.name = "boundary_copy_ended_by_the_end_of_the_data",
       .line = "Content-Type: multipart/mixed; boundary=\"XX",
       .out = " ",
       .content_state = CT_PREAMBLE,
       .multipart = true,
       .boundary = "--XX"},
      // The search stops at the first "b" after the word multipart.
      {.name = "b_before_the_boundary_parameter",
       .line = "Content-Type: multipart/mixed; abc=1; boundary=\"XX\"",
       .out = " bc=1; boundary=\"XX\"",
       .content_state = CT_HEADER,
       .multipart = true},
      // An upper-case B does not stop the search, which runs on over the
      // line ends to the "b" of body; those LF are no line ends.
      {.name = "BOUNDARY_in_upper_case",
       .line = "Content-Type: multipart/mixed; BOUNDARY=\"XX\"\n\nbody",
       .out = " body",
       .content_state = CT_HEADER,
       .multipart = true},
      {.name = "Multipart_not_recognised",
       .line = "Content-Type: Multipart/mixed; boundary=\"XX\"",
       .out = " Multipart/mixed; boundary=\"XX\"",
       .content_state = CT_HEADER},
      {.name = "multipart_without_content_type",
       .line = "X-Type: multipart/mixed; boundary=\"XX\"",
       .out = "X-Type: multipart/mixed; boundary=\"XX\""},
  });
}

TEST(ContentTypeField, NameParameter) {
  check_field_cases({
      {.name = "name",
       .line = "Content-Type: application/octet-stream; name=\"a.zip\"",
       .out = " application/octet-stream;  ",
       .content_state = CT_HEADER,
       .attach_name = "a.zip"},
      {.name = "filename",
       .line = "Content-Type: application/octet-stream; filename=\"a.zip\"",
       .out = " application/octet-stream; file ",
       .content_state = CT_HEADER,
       .attach_name = "a.zip"},
      {.name = "other_byte_for_the_equals_sign",
       .line = "Content-Type: application/x; name:\"a.zip\"",
       .out = " application/x;  ",
       .content_state = CT_HEADER,
       .attach_name = "a.zip"},
      {.name = "on_a_text_line",
       .line = "Content-Type: text/plain; name=\"a.txt\"",
       .out = " text/plain; name=\"a.txt\"",
       .content_state = CT_TEXT},
      {.name = "unquoted",
       .line = "Content-Type: application/x; name=a.zip",
       .out = " application/x; name=a.zip",
       .content_state = CT_HEADER},
      // The copy runs over the line end to the closing quote; that LF is
      // neither output nor a line end.
      {.name = "closing_quote_on_a_later_line",
       .line = "Content-Type: application/x; name=\"long\nname.zip\"\nNext",
       .out = " application/x;  \nNext",
       .attach_name = "long\nname.zip"},
      // The first byte of the value is taken even when it is the quote
      // that would have closed an empty name.
      {.name = "empty_quoted_name",
       .line = "Content-Type: application/x; name=\"\"\nNext \"x",
       .out = " application/x;  x",
       .content_state = CT_HEADER,
       .attach_name = "\"\nNext "},
      {.name = "copy_ended_by_the_end_of_the_data",
       .line = "Content-Type: application/x; name=\"abc",
       .out = " application/x; ",
       .content_state = CT_HEADER,
       .attach_name = "abc"},
  });
}

// Values longer than their fields are cut to the capacity (119 bytes of
// boundary, 79 of name); the boundary lines, which carry the whole
// boundary, still match the stored start of it.
TEST(ContentTypeField, LongValuesAreCutToTheirCapacity) {
  const std::string long_boundary(150, 'B');
  const std::string long_name = std::string(100, 'n') + ".zip";
  const std::string m = fixture::plain_message(
      "\nContent-Type: multipart/mixed; boundary=\"" + long_boundary + "\"\n\n--" +
      long_boundary + "\nPart one\n--" + long_boundary +
      "\nContent-Type: application/zip; name=\"" + long_name + "\"\n\nPart two\n");
  const ConvertedMessage r = convert(m);
  EXPECT_EQ(r.state.boundary.view(), "--" + std::string(117, 'B'));
  EXPECT_EQ(r.state.attach_name.view(), std::string(79, 'n'));
  // The first boundary line ends the multipart preamble after the 119
  // stored bytes, so the 33 bytes behind them are text. The second one drops
  // its part header; its empty line gives LF LF and the body follows with
  // CR LF.
  EXPECT_TRUE(file_is(r, m, kPlainPreambleLen,
                      "\n \"" + std::string(33, 'B') + "\nPart one\n\n\nPart two\r\n"));
}

}  // namespace
}  // namespace kestrune
