#include "convert/run_at_once.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convert/byte_class.h"
#include "convert/line_steps.h"
#include "convert/quoted_printable.h"

namespace kestrune {

namespace {

constexpr std::uint8_t SPACE = 0x20;
constexpr std::uint8_t EQUALS = '=';
// The last column a step taken here may end with in DOSCIM coding: the step
// that reaches the wrap column is a full one, for its wrap test.
constexpr int LAST_RUN_COLUMN = WRAP_COLUMN - 1;

// The bytes the body search looks for are those of the byte table.
constexpr std::uint8_t BODY_STATES = ALWAYS | WHILE_QP;
static_assert(acting_bytes_are(ALWAYS, LF, ESCAPE, ESCAPE));
static_assert(acting_bytes_are(BODY_STATES, LF, ESCAPE, EQUALS));

// How many of the first limit bytes at in come before one that acts in the
// states of acting; copies them to out unless out is null.
std::size_t plain_by_table(const std::uint8_t* in, std::size_t limit, std::uint8_t acting,
                           std::uint8_t* out) {
  std::size_t n = 0;
  if (out == nullptr) {
    while (n < limit && (BYTE_TABLE[in[n]].acts_when & acting) == 0) ++n;
    return n;
  }
  while (n < limit && (BYTE_TABLE[in[n]].acts_when & acting) == 0) {
    out[n] = in[n];
    ++n;
  }
  return n;
}

// The same, where only body states act: sixteen bytes at a time, each
// group copied before it is tested. May read up to 15 bytes beyond limit
// (never beyond readable) and write up to 15 bytes beyond the ones it
// copies (the caller leaves room for them); out_pos does not cover those.
std::size_t plain_in_body(const std::uint8_t* in, std::size_t limit, std::size_t readable,
                          std::uint8_t acting, std::uint8_t* out) {
  std::size_t n = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8(static_cast<char>(LF));
  const __m128i at = _mm_set1_epi8(static_cast<char>(ESCAPE));
  const __m128i eq = _mm_set1_epi8(static_cast<char>((acting & WHILE_QP) ? EQUALS : LF));
  while (n < limit && n + 16 <= readable) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n));
    if (out != nullptr) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), v);
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, at)), _mm_cmpeq_epi8(v, eq));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return std::min(limit, n + static_cast<std::size_t>(__builtin_ctz(mask)));
    n += 16;
  }
  if (n >= limit) return limit;
#else
  (void)readable;
#endif
  return n + plain_by_table(in + n, limit - n, acting, out == nullptr ? nullptr : out + n);
}

// Where one call stands: local copies of the positions, so that the
// compiler can keep them in registers while bytes are stored.
struct Cursor {
  std::size_t pos;  // in_pos
  std::size_t out;  // out_pos
  int column;
};

// The steps this call may still take on the current line before a full
// one is due: in DOSCIM coding up to the column before the wrap column (in
// any state, since the step that starts escape mode may wrap the line it
// ends); otherwise, and past the wrap column, up to the largest column.
int column_room(bool doscim, int column) {
  if (doscim && column < WRAP_COLUMN) return LAST_RUN_COLUMN - column;
  return INT16_MAX - column;
}

// A line end that does not end a dropped header: LF (CR LF in a body with
// LF line ends) or nothing while the header is dropped. Returns false when
// it needs the full step.
bool take_line_end(ScanContext& c, Cursor& k, bool output, bool doscim) {
  const Block& b = c.b;
  if (output) {
    if (c.st.header_state == HS_BODY_LF) c.b.out_buf[k.out++] = CR;
    c.b.out_buf[k.out++] = LF;
  } else {
    const std::uint8_t p1 = k.pos >= 1 ? b.in_buf[k.pos - 1] : 0;
    const std::uint8_t p2 = k.pos >= 2 ? b.in_buf[k.pos - 2] : 0;
    if (p1 == LF || (p1 == CR && p2 == LF)) return false;  // the empty line that ends the header
  }
  if (c.st.content_state != CT_NONE || c.st.cte_line) {
    c.st.content_state = CT_NONE;
    c.st.cte_line = false;
  }
  c.lines.new_line();
  k.column = 1;
  if (doscim) c.lines.single(1, 0, static_cast<std::uint32_t>(k.pos), static_cast<std::uint32_t>(k.out));
  ++k.pos;
  return true;
}

// A quoted-printable escape that gives one byte (stored in in_buf in place
// of its second code character, as the handler does) or drops its "=".
// Returns false when it needs the full step: cut off by the end of the
// data, or an escape that passes the byte after it through unscanned.
bool take_escape(ScanContext& c, Cursor& k, bool output, bool record) {
  Block& b = c.b;
  if (k.pos + 2 >= b.in_count) return false;
  std::uint8_t value = 0;
  const Escape e = decode_escape(c.settings.coding, b.in_buf[k.pos + 1], b.in_buf[k.pos + 2], &value);
  if (e == Escape::PASS_NEXT) return false;
  const int col = k.column + 1;
  std::uint64_t flags = 0;
  std::size_t last = k.pos;  // a dropped "=" consumes itself alone
  if (e == Escape::BYTE) {
    last = k.pos + 2;
    if (record) {
      flags |= LineSteps::CHANGED;
      c.lines.changed_pos[col] = static_cast<std::uint32_t>(last);
      c.lines.changed_byte[col] = b.in_buf[last];
    }
    b.in_buf[last] = value;
    if (output) {
      b.out_buf[k.out++] = value;
      if (value == SPACE) flags |= LineSteps::BREAK;
    }
  }
  if (record) c.lines.single(col, flags, static_cast<std::uint32_t>(last), static_cast<std::uint32_t>(k.out));
  k.column = col;
  k.pos = last + 1;
  return true;
}

// A run of plain bytes from k.pos, at most limit of them. Returns how many.
std::size_t take_plain(ScanContext& c, Cursor& k, std::size_t limit, std::uint8_t acting, bool output,
                       bool record) {
  Block& b = c.b;
  const std::uint8_t* in = b.in_buf.data() + k.pos;
  std::uint8_t* out = output ? b.out_buf.data() + k.out : nullptr;
  const std::size_t n = (acting & ~BODY_STATES) == 0
                            ? plain_in_body(in, limit, IN_BUF_SIZE - k.pos, acting, out)
                            : plain_by_table(in, limit, acting, out);
  if (n == 0) return 0;
  if (output) k.out += n;
  if (record)
    c.lines.run(k.column + 1, k.column + static_cast<int>(n), output, static_cast<std::uint32_t>(k.pos + n - 1),
                static_cast<std::uint32_t>(k.out));
  k.column += static_cast<int>(n);
  k.pos += n;
  return n;
}

// The steps of text whose bytes are output while only LF, "@" and "=" act
// (a body, or text outside header fields): the same steps as above, made in
// one loop over local copies of the positions and of what the loop reads
// (out_buf's bytes could otherwise be taken to alias them, and they would
// be loaded again after each store), sixteen bytes at a time, for one
// coding.
template <bool DOSCIM>
class BodySteps {
 public:
  BodySteps(ScanContext& c, const Cursor& k, std::size_t stop, bool qp)
      : lines_(c.lines), in_(c.b.in_buf.data()), out_(c.b.out_buf.data()), stop_(stop),
        count_(c.b.in_count), qp_(qp), crlf_(c.st.header_state == HS_BODY_LF), multipart_(c.st.multipart),
        boundary_byte_(boundary_first(c.st)), generation_(c.lines.generation), pos_(k.pos), o_(k.out),
        column_(k.column) {}

  // Takes the steps up to the first it does not take; returns where it
  // stopped.
  Cursor run() {
    // Column 0 is left to the caller (its step ends at column 1, where the
    // next byte's line-start tests are due); so is a line that could pass
    // the largest column within this call (each step adds at most 1).
    if (column_ >= 1 && column_ <= INT16_MAX - static_cast<int>(stop_ - pos_) &&
        !(column_ == 1 && at_line_start(in_[pos_]))) {
      while (pos_ < stop_ && step()) {
      }
    }
    lines_.generation = generation_;
    return {pos_, o_, column_};
  }

 private:
  bool at_line_start(std::uint8_t byte) const {
    return (BYTE_TABLE[byte].acts_when & AT_LINE_START) != 0 || (multipart_ && byte == boundary_byte_);
  }
  std::uint64_t tag(std::uint64_t flags) const { return generation_ << LineSteps::TAG_SHIFT | flags; }

  // One run of plain bytes (possibly empty) and the step after it. From
  // the second step of a line on, every step ends at column 2 or beyond.
  bool step() {
    const bool record = DOSCIM && column_ < WRAP_COLUMN;
    int room = INT16_MAX;  // run() keeps the column below the largest
    std::size_t end = stop_;
    if (record) {
      room = LAST_RUN_COLUMN - column_;
      if (room <= 0) return false;
      end = std::min(stop_, pos_ + static_cast<std::size_t>(room));
    }
    const std::size_t n = plain_run(end, record);
    room -= static_cast<int>(n);
    if (pos_ >= stop_) return false;
    const std::uint8_t ch = in_[pos_];
    if (ch == LF) return line_end();
    if (ch != EQUALS || !qp_) return n > 0;  // "@", or "=" not decoded: the full step
    return room > 0 && escape(record);
  }

  // The plain bytes up to the first that acts, or to end: copied, counted
  // and, when record, kept for the wrap as one run. Returns how many.
  std::size_t plain_run(std::size_t end, bool record) {
    std::size_t p = pos_;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8(static_cast<char>(LF));
    const __m128i at = _mm_set1_epi8(static_cast<char>(ESCAPE));
    const __m128i eq = _mm_set1_epi8(static_cast<char>(qp_ ? EQUALS : LF));
    while (p < end && p + 16 <= IN_BUF_SIZE) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_ + p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out_ + o_ + (p - pos_)), v);
      const __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, at)), _mm_cmpeq_epi8(v, eq));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      if (mask != 0) {
        p += static_cast<std::size_t>(__builtin_ctz(mask));
        break;
      }
      p += 16;
    }
#endif
    if (p < end && p + 16 > IN_BUF_SIZE) {
      // Near the end of in_buf: byte by byte.
      const std::uint8_t acting = qp_ ? BODY_STATES : std::uint8_t{ALWAYS};
      p += plain_by_table(in_ + p, end - p, acting, out_ + o_ + (p - pos_));
    }
    if (p > end) p = end;
    // Without a branch on whether there were any: runs between escapes are
    // often empty, and an empty one is recorded in slot 0, which no wrap
    // reads.
    const std::size_t n = p - pos_;
    o_ += n;
    if (record) {
      const int last = n > 0 ? column_ + static_cast<int>(n) : 0;
      lines_.tag[last] = tag(LineSteps::RUN | LineSteps::BREAK);
      lines_.run_first[last] = static_cast<std::uint8_t>(column_ + 1);
      lines_.in_end[last] = static_cast<std::uint32_t>(p - 1);
      lines_.out_end[last] = static_cast<std::uint32_t>(o_);
    }
    column_ += static_cast<int>(n);
    pos_ = p;
    return n;
  }

  // The LF at pos_. Returns false when the next line's first byte needs
  // the full step.
  bool line_end() {
    out_[o_] = CR;  // kept only with LF line ends in the body
    o_ += crlf_ ? 1 : 0;
    out_[o_++] = LF;
    ++generation_;
    column_ = 1;
    if (DOSCIM) {
      lines_.tag[1] = tag(0);
      lines_.in_end[1] = static_cast<std::uint32_t>(pos_);
      lines_.out_end[1] = static_cast<std::uint32_t>(o_);
    }
    ++pos_;
    return !(pos_ < stop_ && at_line_start(in_[pos_]));
  }

  // The "=" at pos_, when it gives one byte or is dropped.
  bool escape(bool record) {
    if (pos_ + 2 >= count_) return false;
    std::uint8_t value = 0;
    const Escape e = decode_escape(DOSCIM ? CODING_DOSCIM : CODING_WINCIM, in_[pos_ + 1], in_[pos_ + 2], &value);
    if (e == Escape::PASS_NEXT) return false;
    const int col = column_ + 1;
    std::size_t last = pos_;  // a dropped "=" consumes itself alone
    std::uint64_t flags = 0;
    if (e == Escape::BYTE) {
      last = pos_ + 2;
      if (record) {
        flags = LineSteps::CHANGED | (value == SPACE ? LineSteps::BREAK : 0);
        lines_.changed_pos[col] = static_cast<std::uint32_t>(last);
        lines_.changed_byte[col] = in_[last];
      }
      in_[last] = value;
      out_[o_++] = value;
    }
    if (record) {
      lines_.tag[col] = tag(flags);
      lines_.in_end[col] = static_cast<std::uint32_t>(last);
      lines_.out_end[col] = static_cast<std::uint32_t>(o_);
    }
    column_ = col;
    pos_ = last + 1;
    return true;
  }

  LineSteps& lines_;
  std::uint8_t* const in_;
  std::uint8_t* const out_;
  const std::size_t stop_;
  const std::size_t count_;
  const bool qp_;
  const bool crlf_;
  const bool multipart_;
  const std::uint8_t boundary_byte_;
  std::uint64_t generation_;
  std::size_t pos_;
  std::size_t o_;
  int column_;
};

}  // namespace

void run_at_once(ScanContext& c, std::size_t stop) {
  ConvState& st = c.st;
  if (st.notice_pending || st.content_state == CT_PREAMBLE) return;
  // A step outputs at most two bytes per byte it consumes (LF as CR LF);
  // with room for that and for the 16 bytes the body search may write
  // ahead, no step taken here needs to test the room of out_buf.
  if (c.b.out_pos + 2 * (stop - c.b.in_pos) + 16 > OUT_BUF_SIZE) return;
  const bool doscim = c.settings.coding == CODING_DOSCIM;
  const bool output = st.header_state != HS_SKIPPING;
  std::uint8_t acting = acting_states(st);
  Cursor k{c.b.in_pos, c.b.out_pos, st.column};
  while (k.pos < stop && k.column >= 0) {
    if (output && (acting & ~BODY_STATES) == 0) {
      const std::size_t from = k.pos;
      const bool qp = (acting & WHILE_QP) != 0;
      k = doscim ? BodySteps<true>(c, k, stop, qp).run() : BodySteps<false>(c, k, stop, qp).run();
      // Column 0 (after a wrap, or the text's first byte) is left to the
      // loop below, and so is whatever the body steps stopped at.
      if (k.pos != from && k.column != 0) continue;
      if (k.pos >= stop) break;
    }
    const int room = column_room(doscim, k.column);
    if (room <= 0) break;
    if (k.column == 1 && acts_at_line_start(st, c.b.in_buf[k.pos])) break;
    // A step begun at column 0 ends at column 1: the byte after it is the
    // one its line-start tests are made for.
    const std::size_t limit = k.column == 0 ? 1 : std::min(stop - k.pos, static_cast<std::size_t>(room));
    const std::size_t n = take_plain(c, k, limit, acting, output, doscim && k.column < WRAP_COLUMN);
    if (k.pos >= stop) break;
    const std::uint8_t ch = c.b.in_buf[k.pos];
    if (k.column == 1 && acts_at_line_start(st, ch)) break;
    if (ch == LF) {
      if (!take_line_end(c, k, output, doscim)) break;
      acting = acting_states(st);
    } else if (ch == EQUALS && (acting & WHILE_QP) != 0) {
      if (column_room(doscim, k.column) <= 0) break;
      if (!take_escape(c, k, output, doscim && k.column < WRAP_COLUMN)) break;
    } else if (n == 0) {
      break;  // a byte that acts: the full step
    }
  }
  c.b.in_pos = k.pos;
  c.b.out_pos = k.out;
  st.column = static_cast<std::int16_t>(k.column);
}

}  // namespace kestrune
