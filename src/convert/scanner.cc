// The scanner: one step per character of the message text. A step prints
// the charset warning when it is due, passes over the multipart preamble,
// tests for a boundary line, dispatches the byte to its handler and ends
// with the column count and wrap (end_of_step, line_wrap.cc). The newline
// handler, with the header filter's move to the body at the empty line that
// ends a dropped header, and the "@b" handler, which starts escape mode,
// live here; the other handlers live with what they read (mime_fields.cc,
// attachment.cc, quoted_printable.cc). MessageConverter::scan runs the steps
// over a block; with ScanMode::RUNS, run_at_once.cc takes the runs of plain
// bytes, line ends and quoted-printable escapes between them at once.
#include <cstdint>
#include <memory>
#include <string_view>

#include "convert/attachment.h"
#include "convert/byte_class.h"
#include "convert/converter.h"
#include "convert/line_steps.h"
#include "convert/mime_fields.h"
#include "convert/preamble.h"
#include "convert/quoted_printable.h"
#include "convert/run_at_once.h"
#include "convert/scan_context.h"

namespace kestrune {

namespace {

constexpr std::string_view CHARSET_WARNING = "  Only ISO-8859 supported - this file cannot be handled";

void charset_warning(ScanContext& c) {
  if (!c.st.notice_pending) return;
  if (c.st.body_coding == BC_QUOTED && !c.st.charset_ok) c.console += CHARSET_WARNING;
  c.st.notice_pending = false;
}

bool at_boundary(const ScanContext& c) {
  return c.b.in_buf[c.b.in_pos] == boundary_first(c.st) && c.st.column == 1 &&
         c.b.starts_with(c.b.in_pos, c.st.boundary.view());
}

enum class Preamble { PASSED_OVER, ENDED_AT_DATA_END, GO_ON };

// In the multipart preamble everything is passed over up to the first
// boundary at the start of a line; the preamble keeps its own column count.
Preamble multipart_preamble(ScanContext& c) {
  if (c.b.in_buf[c.b.in_pos] == LF) {
    c.st.column = 0;
    c.lines.new_line();
  } else {
    c.st.column = static_cast<std::int16_t>(c.st.column + 1);
  }
  if (c.b.in_buf[c.b.in_pos] != boundary_first(c.st) || c.st.column != 1) return Preamble::PASSED_OVER;
  if (c.b.starts_with(c.b.in_pos, c.st.boundary.view())) {
    c.st.content_state = CT_NONE;
    c.b.in_pos += c.st.boundary.size();
    if (c.b.in_pos >= c.b.in_count) return Preamble::ENDED_AT_DATA_END;
  }
  return Preamble::GO_ON;
}

void newline_handler(ScanContext& c) {
  ConvState& st = c.st;
  st.content_state = CT_NONE;
  st.cte_line = false;
  if (st.header_state == HS_BODY_LF) c.put(CR);
  if (st.header_state != HS_SKIPPING) {
    c.put(LF);
  } else if (c.b.before(1) == LF || (c.b.before(1) == CR && c.b.before(2) == LF)) {
    // The empty line that ends a dropped header, with LF or CR LF line ends.
    st.header_state = c.b.before(1) == LF ? HS_BODY_LF : HS_BODY_CRLF;
    c.put(LF);
    c.put(LF);
    st.notice_pending = true;
  }
  st.column = 0;
  c.lines.new_line();
}

// "@b" and LF: the message writes its carriage returns as "@b". The first
// such line end starts escape mode and loses its "@b".
void at_sign_handler(ScanContext& c) {
  Block& b = c.b;
  if (c.st.header_state != HS_ESCAPED && b.at(b.in_pos + 1) == 'b' && b.at(b.in_pos + 2) == LF) {
    c.st.notice_pending = true;
    c.st.header_state = HS_ESCAPED;
    b.in_pos += 1;
    return;
  }
  c.output();
}

// The handler of the byte at in_pos, by the byte table.
void dispatch(ScanContext& c) {
  switch (BYTE_TABLE[c.b.in_buf[c.b.in_pos]].handler) {
    case Handler::OUTPUT: c.output(); break;
    case Handler::NEWLINE: newline_handler(c); break;
    case Handler::AT_SIGN: at_sign_handler(c); break;
    case Handler::QP_ESCAPE: qp_escape_handler(c); break;
    case Handler::ATTACHMENT: attachment_handler(c); break;
    case Handler::FIELD_NAME: field_name_handler(c); break;
    case Handler::TEXT_TYPE: text_type_handler(c); break;
    case Handler::ISO_LOWER: iso_lower_handler(c); break;
    case Handler::ISO_UPPER: iso_upper_handler(c); break;
    case Handler::US_ASCII: us_ascii_handler(c); break;
    case Handler::MULTIPART: multipart_handler(c); break;
    case Handler::NAME: name_handler(c); break;
    case Handler::QUOTED_PRINTABLE: quoted_printable_handler(c); break;
    case Handler::SENDER: sender_handler(c); break;
  }
}

}  // namespace

void scan_step(ScanContext& c) {
  const std::size_t out_begin = c.b.out_pos;
  charset_warning(c);
  if (c.st.content_state == CT_PREAMBLE) {
    if (multipart_preamble(c) != Preamble::GO_ON) return;
  }
  if (c.st.multipart && at_boundary(c)) c.st.header_state = HS_SKIPPING;
  dispatch(c);
  end_of_step(c, out_begin);
}

MessageConverter::MessageConverter(const Settings& settings, ConvState& state, std::string& console,
                                   ScanMode mode)
    : settings_(settings), state_(state), console_(console), mode_(mode),
      lines_(std::make_unique<LineSteps>()) {}

MessageConverter::~MessageConverter() = default;

void MessageConverter::copy_preamble(Block& b) { kestrune::copy_preamble(b, state_, console_); }

void MessageConverter::scan(Block& b, std::size_t stop) {
  ScanContext c{b, state_, settings_, console_, *lines_};
  lines_->new_line();  // a wrap never reaches back into an earlier block
  if (stop > b.in_count) stop = b.in_count;
  while (b.in_pos < stop && state_.body_coding < BC_BASE64) {
    if (mode_ == ScanMode::RUNS) {
      run_at_once(c, stop);
      if (b.in_pos >= stop) break;
    }
    scan_step(c);
    ++b.in_pos;
  }
}

}  // namespace kestrune
