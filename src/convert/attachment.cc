#include "convert/attachment.h"

#include <algorithm>

namespace kestrune {

namespace {

constexpr std::size_t FULL_LINE_COUNT = 61;  // "M" and 60 characters
constexpr std::uint8_t DATA_LINE_START = 'M';
constexpr std::string_view BEGIN = "begin";
constexpr std::string_view BASE64 = "base64";

constexpr std::string_view UU_TEXT =
    "\n\n uu encoding:   Content decoded by UUDECODE \n\n decoded file is stored in your ";
constexpr std::string_view BASE64_TEXT =
    "\n\n base64 encoding:   Content decoded by MUNPACK \n\n decoded file is stored in your ";
constexpr std::string_view FILE_DECODED = " File decoded: ";
constexpr std::string_view DIRECTORY = " directory";

// Appends text to out_buf. OUT_BUF_SIZE leaves room for the longest
// notice; the text is cut rather than written past the end.
void emit_text(Block& b, std::string_view text) {
  const std::size_t room = OUT_BUF_SIZE - std::min(b.out_pos, OUT_BUF_SIZE);
  const std::size_t n = std::min(text.size(), room);
  std::copy_n(text.begin(), n, b.out_buf.begin() + static_cast<std::ptrdiff_t>(b.out_pos));
  b.out_pos += n;
}

std::string_view notice_dir(const ScanContext& c) {
  const std::string& dir = c.settings.download_dir;
  if (dir.empty()) return DEFAULT_NOTICE_DIR;
  return std::string_view(dir).substr(0, MAX_NOTICE_DIR);
}

void emit_notice_tail(ScanContext& c, std::string_view kind_text) {
  emit_text(c.b, FILE_DECODED);
  emit_text(c.b, c.st.attach_name.view());
  emit_text(c.b, kind_text);
  emit_text(c.b, notice_dir(c));
  emit_text(c.b, DIRECTORY);
  emit_text(c.b, "\n");
  emit_text(c.b, SEPARATOR_LINE);
}

// How "@" is counted on a data line.
enum class AtSigns {
  ESCAPES,  // "@" and the byte after it are one unit: 0 for "@b", else 1
  DATA,     // "@" is a data character like any other
};

// The data line that starts at *pos, from its "M" to its LF: a CR counts
// 0, "@" as at says (the second byte of a unit may be a LF that does not
// end the line), every other byte 1. Returns the count and leaves *pos on
// the LF, or at in_count when the data ends first.
std::size_t count_data_line(const Block& b, AtSigns at, std::size_t* pos) {
  std::size_t n = 0;
  std::size_t p = *pos;
  while (p < b.in_count && b.in_buf[p] != LF) {
    const std::uint8_t ch = b.in_buf[p];
    if (ch == CR) {
      ++p;
    } else if (at == AtSigns::ESCAPES && ch == ESCAPE && p + 1 < b.in_count) {
      if (b.in_buf[p + 1] != 'b') ++n;
      p += 2;
    } else {
      ++n;
      ++p;
    }
  }
  *pos = p;
  return n;
}

// Whether the line at line is a full first data line (61 significant
// characters) and the line after it starts with "M" too.
bool full_data_lines(const Block& b, AtSigns at, std::size_t line) {
  const std::size_t count = count_data_line(b, at, &line);
  return line < b.in_count && b.at(line + 1) == DATA_LINE_START && count == FULL_LINE_COUNT;
}

// The start of a uuencoded file, at column 1: "begin", spaces, a mode that
// starts with a digit, spaces and the name; then a first data line of
// exactly 61 significant characters and a second line that starts with
// "M". The name is kept even when the data lines do not follow.
bool uuencode_start(ScanContext& c) {
  const Block& b = c.b;
  if (c.st.column != 1 || !begin_at(b, b.in_pos)) return false;
  std::size_t p = b.in_pos + BEGIN.size();
  while (p < b.in_count && b.in_buf[p] == ' ') ++p;
  if (p >= b.in_count || b.in_buf[p] < '0' || b.in_buf[p] > '9') return false;
  while (p < b.in_count && b.in_buf[p] != ' ') ++p;
  while (p < b.in_count && b.in_buf[p] == ' ') ++p;
  c.st.attach_name.clear();
  while (p < b.in_count && b.in_buf[p] != LF && b.in_buf[p] != CR && b.in_buf[p] != ESCAPE)
    c.st.attach_name.push_back(b.in_buf[p++]);

  std::size_t line = b.in_pos;
  while (line < b.in_count && b.in_buf[line] != LF) ++line;
  ++line;  // the first byte of the next line
  if (b.at(line) != DATA_LINE_START) return false;
  // The data lines are counted with "@" pairs taken as the escapes of an
  // escaped message. Uuencoded data is full of "@" characters, which that
  // count gets wrong outside such a message; there the lines also count as
  // full when they hold 61 characters taken plainly.
  if (full_data_lines(b, AtSigns::ESCAPES, line)) return true;
  return c.st.header_state != HS_ESCAPED && full_data_lines(b, AtSigns::DATA, line);
}

void emit_uuencode_notice(ScanContext& c) {
  emit_text(c.b, "\n\n");
  emit_text(c.b, SEPARATOR_LINE);
  emit_notice_tail(c, UU_TEXT);
}

// The start of a base64 body: "base64" on a Content-Transfer-Encoding line,
// at any column. The notice shows the line after it (normally the part's
// Content-Disposition line).
bool base64_start(ScanContext& c) {
  Block& b = c.b;
  if (!c.st.cte_line || !match_at(b, b.in_pos, BASE64)) return false;
  c.st.body_coding = BC_BASE64;
  while (b.in_pos < b.in_count && b.in_buf[b.in_pos] != LF) ++b.in_pos;
  ++b.in_pos;
  emit_text(b, "\n\n");
  emit_text(b, SEPARATOR_LINE);
  while (b.in_pos < b.in_count && b.in_buf[b.in_pos] != LF) c.put(b.in_buf[b.in_pos++]);
  emit_notice_tail(c, BASE64_TEXT);
  return true;
}

}  // namespace

bool match_at(const Block& b, std::size_t pos, std::string_view word) {
  const std::size_t end = std::min(SCAN_LIMIT, b.in_count);
  if (pos > end || word.size() > end - pos) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if ((b.in_buf[pos + k] | 0x20) != static_cast<std::uint8_t>(word[k])) return false;
  return true;
}

bool begin_at(const Block& b, std::size_t pos) { return match_at(b, pos, BEGIN); }

void attachment_handler(ScanContext& c) {
  if (uuencode_start(c)) {
    c.st.body_coding = BC_UUENCODE;
    emit_uuencode_notice(c);
    return;
  }
  if (base64_start(c)) return;
  c.output();
}

}  // namespace kestrune
