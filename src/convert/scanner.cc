// The scanner: one step per character of the message text. A step prints
// the charset warning when it is due, passes over the multipart preamble,
// tests for a boundary line, dispatches the byte to its handler and ends
// with the column count and wrap. The newline and at-sign handlers, with
// the header filter's transitions, live here.
#include <algorithm>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convert/attachment.h"
#include "convert/converter.h"
#include "convert/mime_fields.h"
#include "convert/preamble.h"
#include "convert/quoted_printable.h"
#include "convert/scan_context.h"

namespace kestrune {

namespace {

constexpr std::string_view CHARSET_WARNING = "  Only ISO-8859 supported - this file cannot be handled";

void charset_warning(ScanContext& c) {
  if (!c.st.notice_pending) return;
  if (c.st.body_coding == BC_QUOTED && !c.st.charset_ok) c.console += CHARSET_WARNING;
  c.st.notice_pending = false;
}

std::uint8_t boundary_first(const ConvState& st) {
  const std::string_view bnd = st.boundary.view();
  return bnd.empty() ? 0 : static_cast<std::uint8_t>(bnd[0]);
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

void dispatch(ScanContext& c) {
  switch (c.b.in_buf[c.b.in_pos]) {
    case LF: newline_handler(c); break;
    case '@': at_sign_handler(c); break;
    case '=': qp_escape_handler(c); break;
    case 'b':
    case 'B': attachment_handler(c); break;
    case 'C': field_name_handler(c); break;
    case 'T':
    case 't': text_type_handler(c); break;
    case 'i': iso_lower_handler(c); break;
    case 'I': iso_upper_handler(c); break;
    case 'u':
    case 'U': us_ascii_handler(c); break;
    case 'm': multipart_handler(c); break;
    case 'n': name_handler(c); break;
    case 'q': quoted_printable_handler(c); break;
    case 'S': sender_handler(c); break;
    default: c.output(); break;
  }
}

// Which handler bytes act only in which state; every other byte, and these
// outside their state, is only output by its step.
enum ByteClass : std::uint8_t {
  ALWAYS = 1,        // LF, "@"
  QP_ESCAPE = 2,     // "=": while quoted-printable is decoded
  ON_CTE_LINE = 4,   // "b", "B", "q": on a Content-Transfer-Encoding line
  ON_CT_HEADER = 8,  // "T", "t", "m", "n": on a Content-Type line
  ON_CT_TEXT = 16,   // "i", "I", "u", "U": after its text type
  ON_INTERNET = 32,  // "S": in an Internet header not yet dropped
  // "C", "b", "B" and a boundary line also act at column 1, which the fast
  // path never takes.
};

struct ClassTable {
  std::uint8_t of[256] = {};
  ClassTable() {
    of[LF] = of['@'] = ALWAYS;
    of['='] = QP_ESCAPE;
    of['b'] = of['B'] = of['q'] = ON_CTE_LINE;
    of['T'] = of['t'] = of['m'] = of['n'] = ON_CT_HEADER;
    of['i'] = of['I'] = of['u'] = of['U'] = ON_CT_TEXT;
    of['S'] = ON_INTERNET;
  }
};

const ClassTable BYTE_CLASS;

// The classes that act in the current state.
std::uint8_t acting_classes(const ConvState& st) {
  std::uint8_t acting = ALWAYS;
  if (st.body_coding == BC_QUOTED && st.charset_ok) acting |= QP_ESCAPE;
  if (st.cte_line) acting |= ON_CTE_LINE;
  if (st.content_state == CT_HEADER) acting |= ON_CT_HEADER;
  if (st.content_state == CT_TEXT) acting |= ON_CT_TEXT;
  if (st.header_state == HS_INTERNET) acting |= ON_INTERNET;
  return acting;
}

// How many of the first limit bytes at in come before one that acts.
std::size_t plain_length_by_table(const std::uint8_t* in, std::size_t limit, std::uint8_t acting) {
  std::size_t n = 0;
  while (n < limit && (BYTE_CLASS.of[in[n]] & acting) == 0) ++n;
  return n;
}

std::size_t plain_length(const std::uint8_t* in, std::size_t limit, std::uint8_t acting) {
#if defined(__SSE2__)
  // In a body only LF, "@" and (while quoted-printable is decoded) "="
  // act: look for them sixteen bytes at a time.
  if ((acting & ~(ALWAYS | QP_ESCAPE)) == 0) {
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i at = _mm_set1_epi8('@');
    const __m128i eq = _mm_set1_epi8((acting & QP_ESCAPE) ? '=' : '\n');
    std::size_t n = 0;
    for (; n + 16 <= limit; n += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n));
      const __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, at)), _mm_cmpeq_epi8(v, eq));
      if (const int mask = _mm_movemask_epi8(hit); mask != 0) return n + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    return n + plain_length_by_table(in + n, limit - n, acting);
  }
#endif
  return plain_length_by_table(in, limit, acting);
}

// The steps of a run of bytes that are only output, made at once: the same
// output, column and step records as one scan step each would give. Taken
// only where no such step can do more: no warning due, not in a multipart
// preamble, away from column 1, and short of the wrap column. Returns the
// number of bytes taken (0: make an ordinary step).
std::size_t plain_run(ScanContext& c, std::size_t stop) {
  ConvState& st = c.st;
  Block& b = c.b;
  if (st.notice_pending || st.content_state == CT_PREAMBLE || st.column < 2) return 0;
  // In DOSCIM coding the run stops short of the wrap column and records its
  // steps, in every state: the step that starts escape mode is itself a
  // body step and may wrap the line it ends. Past the wrap column (a line
  // that could not be wrapped) nothing is recorded or tested until the next
  // line.
  bool record = false;
  int last_column = INT16_MAX;
  if (c.settings.coding == CODING_DOSCIM) {
    if (st.column >= WRAP_COLUMN - 1 && st.column <= WRAP_COLUMN) return 0;
    if (st.column < WRAP_COLUMN - 1) {
      record = true;
      last_column = WRAP_COLUMN - 1;
    }
  }
  const std::size_t column_room = static_cast<std::size_t>(last_column - st.column);
  const std::size_t limit = std::min(stop - b.in_pos, column_room);
  const std::uint8_t acting = acting_classes(st);
  const std::uint8_t* in = b.in_buf.data() + b.in_pos;
  const std::size_t n = plain_length(in, limit, acting);
  if (n == 0 || b.out_pos + n > OUT_BUF_SIZE) return 0;

  const std::size_t out_begin = b.out_pos;
  const bool output = st.header_state != HS_SKIPPING;
  if (output) {
    std::copy_n(in, n, b.out_buf.begin() + static_cast<std::ptrdiff_t>(b.out_pos));
    b.out_pos += n;
  }
  if (record) {
    // One byte out for each byte in, or none while a header is dropped.
    // Only a space that was output can be a break point.
    LineSteps& lines = c.lines;
    const std::uint64_t plain = lines.current(0);
    const std::uint64_t space = lines.current(LineSteps::BREAK);
    std::uint64_t* tag = lines.tag + st.column + 1;  // of the run's first step
    std::fill_n(tag, n, plain);
    if (output) {
      for (std::size_t k = 0; k < n; ++k) {
        if (in[k] != ' ') continue;
        const int col = st.column + 1 + static_cast<int>(k);
        tag[k] = space;
        lines.in_end[col] = static_cast<std::uint32_t>(b.in_pos + k);
        lines.out_end[col] = static_cast<std::uint32_t>(out_begin + k + 1);
      }
    }
  }
  st.column = static_cast<std::int16_t>(st.column + static_cast<int>(n));
  b.in_pos += n;
  return n;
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

void MessageConverter::copy_preamble(Block& b) { kestrune::copy_preamble(b, state_, console_); }

void MessageConverter::scan(Block& b, std::size_t stop) {
  ScanContext c{b, state_, settings_, console_, lines_};
  lines_.new_line();  // a wrap never reaches back into an earlier block
  if (stop > b.in_count) stop = b.in_count;
  while (b.in_pos < stop && state_.body_coding < BC_BASE64) {
    if (mode_ == ScanMode::RUNS && plain_run(c, stop) > 0) continue;
    scan_step(c);
    ++b.in_pos;
  }
}

}  // namespace kestrune
