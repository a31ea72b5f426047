#include "convert_case.h"

#include <algorithm>
#include <string_view>

#include "convert/attachment.h"
#include "convert/block.h"
#include "convert/conv_state.h"
#include "convert/block_loop.h"

namespace kestrune::fuzz {

namespace {

constexpr std::string_view SHORT_FOLDER = "C:\\DL";
constexpr std::string_view FOLDER_PIECE = "\\DOWNLOADS.NEW\\X";  // 16 bytes
static_assert(FOLDER_PIECE.size() == 16);

constexpr std::string_view ECHO_LEAD = "\n   ";
constexpr std::string_view CHARSET_WARNING =
    "  Only ISO-8859 supported - this file cannot be handled";
constexpr std::string_view FILE_DECODED = " File decoded: ";
constexpr std::string_view UU_TEXT =
    "\n\n uu encoding:   Content decoded by UUDECODE \n\n decoded file is stored in your ";
constexpr std::string_view BASE64_TEXT =
    "\n\n base64 encoding:   Content decoded by MUNPACK \n\n decoded file is stored in your ";
constexpr std::string_view DIRECTORY_LINE = " directory\n";

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

ConvertedMessage convert(std::string_view message, const Settings& settings) {
  return convert_message(bytes_of(message), settings);
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The converted text without the blanks that pad it.
std::string_view without_padding(std::string_view out) {
  const std::size_t end = out.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : out.substr(0, end + 1);
}

// The message with every byte that can start a conversion replaced by a
// byte that cannot: no "INTER" field (so no Internet header), no
// Content-Type or Content-Transfer-Encoding field (so no multipart, no
// charset, no quoted-printable), no "@b" escape, no begin line or base64.
// Such a message must come out as it went in.
std::string inert_copy(std::string_view message) {
  std::string out(message);
  for (char& ch : out) {
    switch (ch) {
      case 'I': ch = 'J'; break;
      case 'C': ch = 'c'; break;
      case '@': ch = '#'; break;
      case 'b':
      case 'B': ch = 'd'; break;
      default: break;
    }
  }
  return out;
}

// The console may only hold the preamble echo ("\n   " and a field's text
// up to its first zero byte, per echoed field, all before the scan starts)
// followed by charset warnings. Returns "" or what is wrong.
std::string check_console(std::string_view console, bool warnings_allowed) {
  std::string_view rest = console;
  while (ends_with(rest, CHARSET_WARNING)) {
    if (!warnings_allowed) return "charset warning printed for a message without quoted-printable";
    rest.remove_suffix(CHARSET_WARNING.size());
  }
  if (!rest.empty() && rest.substr(0, ECHO_LEAD.size()) != ECHO_LEAD)
    return "console text that is neither preamble echo nor charset warning";
  if (rest.find('\0') != std::string_view::npos) return "zero byte in the preamble echo";
  return "";
}

std::string check_state(const ConvState& st) {
  if (!st.started) return "started not set after the conversion";
  if (st.header_state < HS_NONE || st.header_state > HS_ESCAPED) return "header_state out of range";
  if (st.body_coding < BC_PLAIN || st.body_coding > BC_UUENCODE) return "body_coding out of range";
  if (st.content_state != CT_NONE && st.content_state != CT_HEADER &&
      st.content_state != CT_TEXT && st.content_state != CT_PREAMBLE)
    return "content_state out of range";
  if (st.pad_count > 0) return "blanks still owed after the padding";
  if (st.attach_name.size() > ATTACH_NAME_SIZE - 1) return "attach_name beyond its capacity";
  if (st.boundary.size() > BOUNDARY_SIZE - 1) return "boundary beyond its capacity";
  // "--" and the parameter's bytes; the first of them is taken whatever it
  // is, so a zero byte there leaves "--" alone as the zero-terminated text.
  if (!st.boundary.empty() && st.boundary.view().substr(0, 2) != "--")
    return "boundary is neither empty nor \"--\" and the parameter";
  return "";
}

// Where an attachment was found, the converted text (padding aside) ends
// with the decode notice. Returns the text before the notice's
// " File decoded: " piece, for comparing conversions that differ only in
// the folder the notice names.
std::string check_notice(std::string_view text, const ConvState& st, std::string_view folder,
                         std::string* before_notice) {
  const std::string_view dir = folder.empty() ? DEFAULT_NOTICE_DIR : folder;
  std::string tail(FILE_DECODED);
  tail += st.attach_name.view();
  tail += st.body_coding == BC_UUENCODE ? UU_TEXT : BASE64_TEXT;
  tail += dir;
  tail += DIRECTORY_LINE;
  tail += SEPARATOR_LINE;
  if (st.body_coding == BC_UUENCODE) tail = "\n\n" + std::string(SEPARATOR_LINE) + tail;
  if (!ends_with(text, tail)) return "converted text does not end with the decode notice";
  *before_notice = std::string(text.substr(0, text.size() - tail.size()));
  return "";
}

// Every case: the output is never shorter than the message, the state is
// consistent, the console holds only what the conversion may print, and a
// notice closes the text when an attachment was found.
std::string check_one(std::string_view message, const Settings& settings,
                      const ConvertedMessage& r, std::string* before_notice) {
  if (r.bytes.size() < message.size()) return "output shorter than the message";
  if (std::string e = check_state(r.state); !e.empty()) return e;
  if (std::string e = check_console(r.console, true); !e.empty()) return e;
  if (r.state.body_coding >= BC_BASE64)
    return check_notice(without_padding(r.bytes), r.state, settings.download_dir, before_notice);
  return "";
}

// The inert copy comes out unchanged, apart from the blanks owed for the
// bytes carried from full blocks (at most SCAN_LIMIT's complement per full
// block; none for a message of one block).
std::string check_pass_through(std::string_view message, const Settings& settings) {
  const std::string inert = inert_copy(message);
  const ConvertedMessage r = convert(inert, settings);
  if (r.state.header_state != HS_NONE || r.state.body_coding != BC_PLAIN || r.state.multipart ||
      !r.state.attach_name.empty() || r.state.charset_ok)
    return "inert message changed the conversion state";
  if (std::string e = check_console(r.console, false); !e.empty()) return e;
  const std::string_view out = r.bytes;
  if (out.substr(0, inert.size()) != inert) return "inert message not passed through unchanged";
  const std::string_view pad = out.substr(std::min(out.size(), inert.size()));
  if (pad.find_first_not_of(' ') != std::string_view::npos)
    return "inert message followed by something other than blanks";
  if (inert.size() < IN_BUF_SIZE && !pad.empty()) return "one-block inert message padded";
  const std::size_t max_full_blocks = inert.size() / SCAN_LIMIT + 1;
  if (pad.size() > max_full_blocks * (IN_BUF_SIZE - SCAN_LIMIT))
    return "inert message padded beyond the carried bytes";
  return "";
}

// The download folder only changes the folder named in the notice.
std::string check_folder_alone(std::string_view message, const Settings& settings,
                               const ConvertedMessage& with, const std::string& with_before) {
  Settings none = settings;
  none.download_dir.clear();
  const ConvertedMessage without = convert(message, none);
  std::string without_before;
  if (std::string e = check_one(message, none, without, &without_before); !e.empty()) return e;
  if (without.console != with.console) return "console depends on the download folder";
  if (without.state.body_coding != with.state.body_coding ||
      without.state.header_state != with.state.header_state ||
      without.state.attach_name.view() != with.state.attach_name.view())
    return "conversion state depends on the download folder";
  if (with.state.body_coding < BC_BASE64) {
    if (without.bytes != with.bytes) return "output depends on the download folder";
  } else if (without_before != with_before) {
    return "text before the notice depends on the download folder";
  }
  return "";
}

}  // namespace

std::uint8_t control_byte(Coding coding, bool folder, int stretch, int folder_len) {
  unsigned v = coding == CODING_WINCIM ? CTL_WINCIM : 0u;
  if (folder) v |= CTL_FOLDER;
  v |= static_cast<unsigned>(stretch & 3) << CTL_STRETCH_SHIFT;
  v |= static_cast<unsigned>(folder_len & 15) << CTL_FOLDER_LEN_SHIFT;
  return static_cast<std::uint8_t>(v);
}

ConvertCase decode_case(std::span<const std::uint8_t> data) {
  ConvertCase c;
  if (data.empty()) return c;
  const std::uint8_t ctl = data[0];
  data = data.subspan(1);
  c.settings.coding = (ctl & CTL_WINCIM) ? CODING_WINCIM : CODING_DOSCIM;
  if (ctl & CTL_FOLDER) {
    const unsigned n = ctl >> CTL_FOLDER_LEN_SHIFT;
    if (n == 0) {
      c.settings.download_dir = SHORT_FOLDER;
    } else {
      c.settings.download_dir = "C:";
      for (unsigned k = 0; k < n; ++k) c.settings.download_dir += FOLDER_PIECE;
      c.settings.download_dir.resize(16 * n);
    }
  }
  const unsigned stretch = (ctl >> CTL_STRETCH_SHIFT) & 3;
  std::size_t target = 0;
  if (stretch != 0 && !data.empty()) {
    target = STRETCH_BASE[stretch] - 256 + 2 * std::size_t{data[0]};
    data = data.subspan(1);
  }
  c.message.assign(reinterpret_cast<const char*>(data.data()), data.size());
  if (target > c.message.size() && !c.message.empty()) {
    const std::string once = c.message;
    while (c.message.size() < target) c.message += once;
    c.message.resize(target);
  }
  return c;
}

// Taking runs of plain bytes at once must give what one step per byte
// gives: the same bytes, console text and final state.
std::string check_steps_alike(const ConvertCase& c, const ConvertedMessage& runs) {
  const ConvertedMessage steps = convert_message(bytes_of(c.message), c.settings, ScanMode::STEPS);
  if (steps.bytes != runs.bytes) return "runs and single steps convert differently";
  if (steps.console != runs.console) return "runs and single steps print differently";
  const ConvState& a = runs.state;
  const ConvState& b = steps.state;
  if (a.header_state != b.header_state || a.body_coding != b.body_coding ||
      a.content_state != b.content_state || a.column != b.column || a.pad_count != b.pad_count ||
      a.multipart != b.multipart || a.charset_ok != b.charset_ok || a.cte_line != b.cte_line ||
      a.notice_pending != b.notice_pending || a.attach_name.view() != b.attach_name.view() ||
      a.boundary.view() != b.boundary.view())
    return "runs and single steps end in different states";
  return "";
}

std::string check_case(const ConvertCase& c) {
  const ConvertedMessage r = convert(c.message, c.settings);
  if (std::string e = check_steps_alike(c, r); !e.empty()) return e;
  std::string before_notice;
  if (std::string e = check_one(c.message, c.settings, r, &before_notice); !e.empty()) return e;
  if (!c.settings.download_dir.empty()) {
    if (std::string e = check_folder_alone(c.message, c.settings, r, before_notice); !e.empty())
      return e;
  }
  return check_pass_through(c.message, c.settings);
}

}  // namespace kestrune::fuzz
