#include "convert/mime_fields.h"

#include <string_view>

namespace kestrune {

namespace {

constexpr std::string_view CONTENT_TYPE = "Content-Type";
constexpr std::string_view CONTENT_TRANSFER = "Content-Transfer-Encod";
constexpr std::size_t CONTENT_TYPE_SKIP = 13;      // the word and the colon after it
constexpr std::size_t CONTENT_TRANSFER_SKIP = 26;  // the word, "ing" and the colon
// Only the first 15 bytes are compared: the final "e" is not looked at.
constexpr std::string_view QUOTED_PRINTABLE = "quoted-printabl";
constexpr std::uint8_t QUOTE = '"';

bool at_word(const ScanContext& c, std::string_view word) {
  return c.b.starts_with(c.b.in_pos, word);
}

}  // namespace

void field_name_handler(ScanContext& c) {
  if (c.st.column == 1) {
    if (at_word(c, CONTENT_TYPE)) {
      c.b.in_pos += CONTENT_TYPE_SKIP;
      c.st.content_state = CT_HEADER;
    }
    if (at_word(c, CONTENT_TRANSFER)) {
      c.b.in_pos += CONTENT_TRANSFER_SKIP;
      c.st.cte_line = true;
    }
  }
  c.output();
}

void text_type_handler(ScanContext& c) {
  if (c.st.content_state == CT_HEADER && (at_word(c, "text") || at_word(c, "TEXT")))
    c.st.content_state = CT_TEXT;
  c.output();
}

void iso_lower_handler(ScanContext& c) {
  if (c.st.content_state == CT_TEXT && at_word(c, "iso-8859")) c.st.charset_ok = true;
  c.output();
}

void iso_upper_handler(ScanContext& c) {
  if (c.st.content_state == CT_TEXT && at_word(c, "ISO-8859")) c.st.charset_ok = true;
  c.output();
}

void us_ascii_handler(ScanContext& c) {
  if (c.st.content_state == CT_TEXT && (at_word(c, "us-ascii") || at_word(c, "US-ASCII")))
    c.st.charset_ok = true;
  c.output();
}

// The boundary parameter is looked for at the first "b" after the word,
// across line ends; any earlier "b" stops the search and no boundary is
// taken. Only a quoted value is taken.
void multipart_handler(ScanContext& c) {
  Block& b = c.b;
  if (c.st.content_state != CT_HEADER || !at_word(c, "multipart")) {
    c.output();
    return;
  }
  c.st.multipart = true;
  ++b.in_pos;
  while (b.in_pos < b.in_count && b.in_buf[b.in_pos] != 'b') ++b.in_pos;
  if (at_word(c, "boundary") && b.at(b.in_pos + 9) == QUOTE) {
    c.st.content_state = CT_PREAMBLE;
    b.in_pos += 10;
    c.st.boundary.assign("--");
    // The first byte is taken whatever it is; the copy then ends at a quote
    // or a LF, or at the end of the data.
    if (b.in_pos < b.in_count) c.st.boundary.push_back(b.in_buf[b.in_pos++]);
    while (b.in_pos < b.in_count && b.in_buf[b.in_pos] != QUOTE && b.in_buf[b.in_pos] != LF)
      c.st.boundary.push_back(b.in_buf[b.in_pos++]);
  }
  c.output();
}

// A name (or filename) parameter in quotes on a Content-Type line that has
// not named a text type. The copy runs over line ends to the closing quote,
// which becomes a blank in the output.
void name_handler(ScanContext& c) {
  Block& b = c.b;
  if (c.st.content_state != CT_HEADER || !at_word(c, "name") || b.at(b.in_pos + 5) != QUOTE) {
    c.output();
    return;
  }
  b.in_pos += 6;
  c.st.attach_name.clear();
  if (b.in_pos < b.in_count) c.st.attach_name.push_back(b.in_buf[b.in_pos++]);
  while (b.in_pos < b.in_count && b.in_buf[b.in_pos] != QUOTE)
    c.st.attach_name.push_back(b.in_buf[b.in_pos++]);
  if (b.in_pos < b.in_count) c.change_input(b.in_pos, ' ');
  c.output();
}

void quoted_printable_handler(ScanContext& c) {
  if (c.st.cte_line && at_word(c, QUOTED_PRINTABLE)) c.st.body_coding = BC_QUOTED;
  c.output();
}

void sender_handler(ScanContext& c) {
  if (c.st.header_state == HS_INTERNET && at_word(c, "Sender:")) c.st.header_state = HS_SKIPPING;
  c.output();
}

}  // namespace kestrune
