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

// The bytes the sixteen-at-a-time search looks for are those of the byte
// table.
constexpr std::uint8_t BODY_STATES = ALWAYS | WHILE_QP;
static_assert(acting_bytes_are(ALWAYS, LF, ESCAPE, ESCAPE));
static_assert(acting_bytes_are(BODY_STATES, LF, ESCAPE, EQUALS));
// The states that last only to the end of their line.
constexpr std::uint8_t LINE_STATES = ON_CTE_LINE | ON_CT_HEADER | ON_CT_TEXT;

// Where the steps of one call end: at stop, or sooner where a line could
// otherwise pass the largest column, so that no step taken here needs to
// test for it (a step adds at most one column per byte it consumes); at
// once on a line already past it (a negative column), whose steps are full
// ones.
std::size_t capped_stop(const ScanContext& c, std::size_t stop) {
  const int column = c.st.column;
  if (column < 0) return c.b.in_pos;
  return std::min(stop, c.b.in_pos + static_cast<std::size_t>(INT16_MAX - column));
}

// The steps of one call, for one coding and for text that is output or
// dropped: one loop over local copies of the positions and of what it reads
// (out_buf's bytes could otherwise be taken to alias them, and they would be
// loaded again after each store). The states a step changes are written
// back when the call ends.
template <bool DOSCIM, bool OUTPUT>
class Steps {
 public:
  Steps(ScanContext& c, std::size_t stop)
      : c_(c), lines_(c.lines), in_(c.b.in_buf.data()), out_(c.b.out_buf.data()), stop_(capped_stop(c, stop)),
        count_(c.b.in_count), qp_((acting_states(c.st) & WHILE_QP) != 0), crlf_(c.st.header_state == HS_BODY_LF),
        multipart_(c.st.multipart), boundary_byte_(boundary_first(c.st)),
        next_line_acting_(static_cast<std::uint8_t>(acting_states(c.st) & ~LINE_STATES)),
        acting_(acting_states(c.st)), generation_(c.lines.generation), pos_(c.b.in_pos), o_(c.b.out_pos),
        column_(c.st.column) {}

  // Takes the steps up to the first it does not take.
  void run() {
    if (column_ == 0) {
      // A step begun at column 0 (the text's first, or the first after a
      // wrap) ends at column 1, where the next byte's line-start tests are
      // due: it is taken alone, and only when its byte is plain.
      if (pos_ >= stop_ || plain_run(pos_ + 1, DOSCIM) == 0) return finish();
    }
    if (column_ == 1 && pos_ < stop_ && at_line_start(in_[pos_])) return finish();
    while (pos_ < stop_ && step()) {
    }
    finish();
  }

 private:
  bool at_line_start(std::uint8_t byte) const {
    return (BYTE_TABLE[byte].acts_when & AT_LINE_START) != 0 || (multipart_ && byte == boundary_byte_);
  }
  std::uint64_t tag(std::uint64_t flags) const { return generation_ << LineSteps::TAG_SHIFT | flags; }

  // One run of plain bytes (possibly empty) and the step after it. From
  // the second step of a line on, every step ends at column 2 or beyond, so
  // only a line end brings the line-start tests again.
  bool step() {
    const bool record = DOSCIM && column_ < WRAP_COLUMN;
    int room = INT16_MAX;  // stop_ keeps the column below the largest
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
    if (ch != EQUALS || !qp_) return n > 0;  // a byte that acts, or "=" not decoded: the full step
    return room > 0 && escape(record);
  }

  // Where the plain bytes from pos_ end, at most at end; copies them to
  // out_buf from o_ on when they are output. Where only LF, "@" and "="
  // act, sixteen bytes at a time, each group copied before it is tested:
  // that reads up to 15 bytes beyond end (never beyond in_buf) and writes
  // up to 15 beyond the bytes copied (run_at_once leaves room for them).
  std::size_t plain_end(std::size_t end) const {
    const std::uint8_t* const in = in_;
    std::uint8_t* const out = out_ + o_;
    const std::size_t from = pos_;
    std::size_t p = from;
    const std::uint8_t acting = acting_;
#if defined(__SSE2__)
    if ((acting & ~BODY_STATES) == 0) {
      const __m128i lf = _mm_set1_epi8(static_cast<char>(LF));
      const __m128i at = _mm_set1_epi8(static_cast<char>(ESCAPE));
      const __m128i eq = _mm_set1_epi8(static_cast<char>(qp_ ? EQUALS : LF));
      while (p < end && p + 16 <= IN_BUF_SIZE) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p));
        if constexpr (OUTPUT) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (p - from)), v);
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, at)), _mm_cmpeq_epi8(v, eq));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) return std::min(end, p + static_cast<std::size_t>(__builtin_ctz(mask)));
        p += 16;
      }
      if (p >= end) return end;
    }
#endif
    // Byte by byte: on a header field's line, where its letters act too,
    // and near the end of in_buf.
    while (p < end && (BYTE_TABLE[in[p]].acts_when & acting) == 0) {
      if constexpr (OUTPUT) out[p - from] = in[p];
      ++p;
    }
    return p;
  }

  // The plain bytes up to the first that acts, or to end: output, counted
  // and, when record, kept for the wrap as one run. Returns how many.
  std::size_t plain_run(std::size_t end, bool record) {
    const std::size_t p = plain_end(end);
    const std::size_t n = p - pos_;
    if (OUTPUT) o_ += n;
    if (record) {
      // Without a branch on whether there were any: runs between escapes
      // are often empty, and an empty one is recorded in slot 0, which no
      // wrap reads.
      const int last = n > 0 ? column_ + static_cast<int>(n) : 0;
      lines_.tag[last] = tag(LineSteps::RUN | (OUTPUT ? LineSteps::BREAK : 0));
      lines_.run_first[last] = static_cast<std::uint8_t>(column_ + 1);
      lines_.in_end[last] = static_cast<std::uint32_t>(p - 1);
      lines_.out_end[last] = static_cast<std::uint32_t>(o_);
    }
    column_ += static_cast<int>(n);
    pos_ = p;
    return n;
  }

  // The LF at pos_: LF, CR LF in a body with LF line ends, nothing while
  // the header is dropped. Returns false when it needs the full step (it
  // ends a dropped header) or the next line's first byte does.
  bool line_end() {
    if constexpr (OUTPUT) {
      out_[o_] = CR;  // kept only with LF line ends in the body
      o_ += crlf_ ? 1 : 0;
      out_[o_++] = LF;
    } else {
      const std::uint8_t p1 = pos_ >= 1 ? in_[pos_ - 1] : 0;
      const std::uint8_t p2 = pos_ >= 2 ? in_[pos_ - 2] : 0;
      if (p1 == LF || (p1 == CR && p2 == LF)) return false;  // the empty line that ends the header
    }
    acting_ = next_line_acting_;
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

  // The "=" at pos_, when it gives one byte (stored in in_buf in place of
  // its second code character, as the handler does) or is dropped. Returns
  // false when it needs the full step: cut off by the end of the data, or
  // an escape that passes the byte after it through unscanned.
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
        flags = LineSteps::CHANGED | (OUTPUT && value == SPACE ? LineSteps::BREAK : 0);
        lines_.changed_pos[col] = static_cast<std::uint32_t>(last);
        lines_.changed_byte[col] = in_[last];
      }
      in_[last] = value;
      if (OUTPUT) out_[o_++] = value;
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

  // Leaves the scan where the steps stopped. A line end ends the states of
  // a header field's line, as the newline handler does.
  void finish() {
    c_.b.in_pos = pos_;
    c_.b.out_pos = o_;
    c_.st.column = static_cast<std::int16_t>(column_);
    if (generation_ != lines_.generation) {
      c_.st.content_state = CT_NONE;
      c_.st.cte_line = false;
      lines_.generation = generation_;
    }
  }

  ScanContext& c_;
  LineSteps& lines_;
  std::uint8_t* const in_;
  std::uint8_t* const out_;
  const std::size_t stop_;
  const std::size_t count_;
  const bool qp_;
  const bool crlf_;
  const bool multipart_;
  const std::uint8_t boundary_byte_;
  const std::uint8_t next_line_acting_;  // acting_ from a line end on
  std::uint8_t acting_;                  // the states that hold, at any column but 1
  std::uint64_t generation_;
  std::size_t pos_;
  std::size_t o_;
  int column_;
};

template <bool DOSCIM>
void take_steps(ScanContext& c, std::size_t stop) {
  if (c.st.header_state != HS_SKIPPING) {
    Steps<DOSCIM, true>(c, stop).run();
  } else {
    Steps<DOSCIM, false>(c, stop).run();
  }
}

}  // namespace

void run_at_once(ScanContext& c, std::size_t stop) {
  const ConvState& st = c.st;
  if (st.notice_pending || st.content_state == CT_PREAMBLE) return;
  // A step outputs at most two bytes per byte it consumes (LF as CR LF);
  // with room for that and for the 16 bytes the body search may write
  // ahead, no step taken here needs to test the room of out_buf.
  if (c.b.out_pos + 2 * (stop - c.b.in_pos) + 16 > OUT_BUF_SIZE) return;
  if (c.settings.coding == CODING_DOSCIM) {
    take_steps<true>(c, stop);
  } else {
    take_steps<false>(c, stop);
  }
}

}  // namespace kestrune
