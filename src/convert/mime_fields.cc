#include "convert/mime_fields.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrune {

namespace {

// The field names are compared only as far as these words go. The bytes
// after them that the handler passes over are not looked at: a field name
// that is spelt wrongly there ("Content-Type;", "Content-Transfer-Encodage")
// is still taken, exactly as the messages have always been converted. Do
// not compare those bytes.
constexpr std::string_view CONTENT_TYPE = "Content-Type";
constexpr std::string_view CONTENT_TYPE_REST = ":";  // passed over, not compared
constexpr std::string_view CONTENT_TRANSFER = "Content-Transfer-Encod";
constexpr std::string_view CONTENT_TRANSFER_REST = "ing:";  // passed over, not compared
// Only the first 15 bytes are compared: the final "e" is not looked at.
constexpr std::string_view QUOTED_PRINTABLE = "quoted-printabl";
// A quoted parameter: its word, one byte that is not looked at (normally
// "="), then the opening quote. Only the quote is tested.
constexpr std::string_view BOUNDARY = "boundary";
constexpr std::string_view NAME = "name";
constexpr std::size_t UNCHECKED_EQUALS = 1;
constexpr std::uint8_t QUOTE = '"';

// Offset of the opening quote of a parameter from the start of its word,
// and of the first byte of its value.
constexpr std::size_t quote_offset(std::string_view word) { return word.size() + UNCHECKED_EQUALS; }
constexpr std::size_t value_offset(std::string_view word) { return quote_offset(word) + 1; }

bool at_word(const ScanContext& c, std::string_view word) {
  return c.b.starts_with(c.b.in_pos, word);
}

}  // namespace

bool field_name_at(const Block& b, std::size_t pos) {
  return b.starts_with(pos, CONTENT_TYPE) || b.starts_with(pos, CONTENT_TRANSFER);
}

void field_name_handler(ScanContext& c) {
  if (c.st.column == 1) {
    if (at_word(c, CONTENT_TYPE)) {
      c.b.in_pos += CONTENT_TYPE.size() + CONTENT_TYPE_REST.size();
      c.st.content_state = CT_HEADER;
    }
    if (at_word(c, CONTENT_TRANSFER)) {
      c.b.in_pos += CONTENT_TRANSFER.size() + CONTENT_TRANSFER_REST.size();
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
  if (at_word(c, BOUNDARY) && b.at(b.in_pos + quote_offset(BOUNDARY)) == QUOTE) {
    c.st.content_state = CT_PREAMBLE;
    b.in_pos += value_offset(BOUNDARY);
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
  if (c.st.content_state != CT_HEADER || !at_word(c, NAME) || b.at(b.in_pos + quote_offset(NAME)) != QUOTE) {
    c.output();
    return;
  }
  b.in_pos += value_offset(NAME);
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
