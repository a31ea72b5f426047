#include "convert/run_at_once.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convert/attachment.h"
#include "convert/byte_class.h"
#include "convert/line_steps.h"
#include "convert/mime_fields.h"
#include "convert/quoted_printable.h"

namespace kestrune {

namespace {

constexpr std::uint8_t SPACE = 0x20;
constexpr std::uint8_t EQUALS = '=';
// The last column a step taken here may end with in DOSCIM coding: the step
// that reaches the wrap column is a full one, for its wrap test.
constexpr int LAST_RUN_COLUMN = WRAP_COLUMN - 1;
// The bytes of one SSE2 register, and the most the body loop takes as one
// stretch of quoted-printable text.
constexpr std::size_t WIDE = 16;
constexpr std::size_t STRETCH = 4 * WIDE;

// The bytes the body search looks for are those of the byte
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
// ones. Never on the last two bytes of the data either, so that the code
// characters of an escape taken here are always there.
std::size_t capped_stop(const ScanContext& c, std::size_t stop) {
  const int column = c.st.column;
  if (column < 0 || c.b.in_count < 2) return c.b.in_pos;
  return std::min({stop, c.b.in_pos + static_cast<std::size_t>(INT16_MAX - column), c.b.in_count - 2});
}

// The steps of one call, for one coding and for text that is output or
// dropped: loops over local copies of the positions and of what they read
// (out_buf's bytes could otherwise be taken to alias them, and they would be
// loaded again after each store). The states a step changes are written
// back when the call ends.
//
// In DOSCIM coding a wrap may take back the steps of the line it breaks,
// and it finds them in the line's records. Only the line a call ends on can
// still wrap (a line that ended in the call is done), so the steps are
// recorded once, for that line, when the call ends; on the way only what an
// escape replaced in in_buf is kept.
template <bool DOSCIM, bool OUTPUT>
class Steps {
 public:
  Steps(ScanContext& c, std::size_t stop)
      : c_(c), lines_(c.lines), in_(c.b.in_buf.data()), out_(c.b.out_buf.data()), stop_(capped_stop(c, stop)),
        body_stop_(std::min(stop_, IN_BUF_SIZE - 2 * STRETCH)), qp_((acting_states(c.st) & WHILE_QP) != 0),
        crlf_(c.st.header_state == HS_BODY_LF), multipart_(c.st.multipart), boundary_byte_(boundary_first(c.st)),
        next_line_acting_(static_cast<std::uint8_t>(acting_states(c.st) & ~LINE_STATES)),
        acting_(acting_states(c.st)), generation_(c.lines.generation), pos_(c.b.in_pos), o_(c.b.out_pos),
        column_(c.st.column), line_pos_(pos_), line_o_(o_), line_column_(column_) {}

  // Takes the steps up to the first it does not take.
  void run() {
    if (column_ == 0) {
      // A step begun at column 0 (the text's first, or the first after a
      // wrap) ends at column 1, where the next byte's line-start tests are
      // due: it is taken alone, and only when its byte is plain.
      if (pos_ >= stop_ || plain_run(pos_ + 1) == 0) return finish();
    }
    if (column_ == 1 && pos_ < stop_ && at_line_start(pos_)) return finish();
    while (pos_ < stop_ && lines()) {
    }
    finish();
  }

 private:
  // Whether the steps of a line are recorded for the wrap: in DOSCIM coding,
  // up to the wrap column, whether the text is output or dropped. A dropped
  // header may end within its line (the "@b" that starts escape mode), and
  // the step that then reaches the wrap column looks back through the
  // dropped steps to the last space that was output.
  static constexpr bool RECORDS = DOSCIM;
  static constexpr Coding CODING = DOSCIM ? CODING_DOSCIM : CODING_WINCIM;

  // Whether the step of the byte at p, at column 1, is more than an
  // output: a boundary line, a field name, a "b" that starts a begin line
  // (or, on a Content-Transfer-Encoding line, may start "base64"), or a
  // byte of any other trigger of a line's start.
  bool at_line_start(std::size_t p) const {
    const std::uint8_t byte = in_[p];
    if (multipart_ && byte == boundary_byte_ && c_.b.starts_with(p, c_.st.boundary.view())) return true;
    if ((BYTE_TABLE[byte].acts_when & AT_LINE_START) == 0) return false;
    switch (BYTE_TABLE[byte].handler) {
      case Handler::ATTACHMENT: return (acting_ & ON_CTE_LINE) != 0 || begin_at(c_.b, p);
      case Handler::FIELD_NAME: return field_name_at(c_.b, p);
      default: return true;
    }
  }

  // The steps from pos_ on by the loop that fits the line: returns true
  // after a line end from which another loop takes them, or where the body
  // loop leaves the rest of the block to the byte loop.
  bool lines() {
    const bool record = RECORDS && column_ < WRAP_COLUMN;
#if defined(__SSE2__)
    if ((acting_ & ~BODY_STATES) == 0 && pos_ < body_stop_) {
      if (qp_) return record ? body<true, true>() : body<false, true>();
      return record ? body<true, false>() : body<false, false>();
    }
#endif
    return record ? bytes<true>() : bytes<false>();
  }

  // The steps of a line byte by byte: a run of plain bytes (possibly
  // empty), found by the byte table, and the step after it, over and over.
  // From the second step of a line on, every step ends at column 2 or
  // beyond, so only a line end brings the line-start tests again. On a
  // recorded line no step ends beyond LAST_RUN_COLUMN. Returns true after a
  // line end that needs another loop, false before the first step not
  // taken.
  template <bool RECORD>
  bool bytes() {
    for (;;) {
      std::size_t end = stop_;  // stop_ keeps the column below the largest
      if constexpr (RECORD) {
        const int room = LAST_RUN_COLUMN - column_;
        if (room <= 0) return false;
        end = std::min(stop_, pos_ + static_cast<std::size_t>(room));
      }
      plain_run(end);
      if (pos_ >= stop_) return false;
      const std::uint8_t ch = in_[pos_];
      if (ch == EQUALS && qp_) {
        if (RECORD && column_ >= LAST_RUN_COLUMN) return false;
        // An escape may end beyond stop_.
        if (!escape<RECORD>(pos_, o_, column_) || pos_ >= stop_) return false;
        continue;
      }
      // Any other byte here acts (or, at the last column, needs the full
      // step for its wrap test).
      if (ch != LF || !line_end(pos_, o_, column_)) return false;
      if ((acting_ & ~BODY_STATES) == 0) return true;  // a header field's line ended
      if (RECORDS && !RECORD) return true;             // a line past the wrap column ended
    }
  }

  // The plain bytes from pos_ up to the first that acts, or to end: output
  // and counted. Returns how many.
  std::size_t plain_run(std::size_t end) {
    const std::uint8_t acting = acting_;
    const std::size_t from = pos_;
    std::size_t p = from;
    while (p < end && (BYTE_TABLE[in_[p]].acts_when & acting) == 0) {
      if constexpr (OUTPUT) out_[o_ + (p - from)] = in_[p];
      ++p;
    }
    const std::size_t n = p - from;
    if (OUTPUT) o_ += n;
    column_ += static_cast<int>(n);
    pos_ = p;
    return n;
  }

#if defined(__SSE2__)
  // Where the first LF or "@" from p lies, below end; end when there is
  // none. Thirty-two bytes at a time, and when COPY each group is copied to
  // out_buf from o on before it is tested: that reads up to 31 bytes beyond
  // end and writes as many beyond the bytes copied.
  template <bool COPY>
  std::size_t line_byte(std::size_t p, std::size_t end, std::size_t o) const {
    const __m128i lf = _mm_set1_epi8(static_cast<char>(LF));
    const __m128i at = _mm_set1_epi8(static_cast<char>(ESCAPE));
    const auto hits = [&](__m128i v) {
      const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, at));
      return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    for (const std::size_t from = p; p < end; p += 2 * WIDE) {
      const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_ + p));
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_ + p + WIDE));
      if constexpr (COPY) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out_ + o + (p - from)), v0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out_ + o + (p - from) + WIDE), v1);
      }
      const unsigned mask = hits(v0) | hits(v1) << WIDE;
      if (mask != 0) return std::min(end, p + static_cast<std::size_t>(__builtin_ctz(mask)));
    }
    return end;
  }

  // Copies the STRETCH input bytes from p to out_buf from o on: the bytes
  // of the next run within a stretch, and those after them.
  void copy_stretch(std::size_t p, std::size_t o) const {
    for (std::size_t k = 0; k < STRETCH; k += WIDE) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_ + p + k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out_ + o + k), v);
    }
  }

  // The steps of a stretch of quoted-printable text from p: the bytes up
  // to the first LF or "@" among the next STRETCH, and before end, as runs
  // and escapes. The LF, "@" and "=" among those bytes are found at once,
  // as the bits of two masks, so that each escape is found by its bit and
  // no step waits for a search. Leaves in *stretch_end where the stretch
  // ends; an escape may take that byte along. Returns false before an
  // escape that needs the full step.
  template <bool RECORD>
  bool qp_stretch(std::size_t& p, std::size_t& o, int& column, std::size_t end, std::size_t* stretch_end) {
    const std::size_t from = p;
    const std::size_t limit = std::min(end, from + STRETCH);
    const __m128i lf = _mm_set1_epi8(static_cast<char>(LF));
    const __m128i at = _mm_set1_epi8(static_cast<char>(ESCAPE));
    const __m128i eq = _mm_set1_epi8(static_cast<char>(EQUALS));
    std::uint64_t stops = 0;
    std::uint64_t escapes = 0;
    for (std::size_t k = 0; k < STRETCH; k += WIDE) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_ + from + k));
      // The stretch is copied as it is read: the run up to its first
      // escape (or all of it) is then in place.
      if (OUTPUT) _mm_storeu_si128(reinterpret_cast<__m128i*>(out_ + o + k), v);
      const __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, at));
      stops |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(stop))} << k;
      escapes |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, eq)))} << k;
    }
    // The first stop's offset, STRETCH when there is none: without a branch,
    // which would go wrong for many lines.
    const auto first_stop = static_cast<std::size_t>(__builtin_ctzll(stops | std::uint64_t{1} << (STRETCH - 1))) +
                            (stops == 0 ? 1 : 0);
    const std::size_t last = std::min(limit, from + first_stop);
    *stretch_end = last;
    // The escapes before it: the bits below last - from (all of them when
    // that is STRETCH), also without a branch.
    const std::size_t n = last - from;
    escapes &= ((std::uint64_t{1} << (n % STRETCH)) - 1) | (std::uint64_t{0} - n / STRETCH);
    // Each escape's run is in out_buf already, and after the escape the
    // bytes that follow it are copied to where the next run goes.
    while (escapes != 0) {
      const std::size_t at_escape = from + static_cast<std::size_t>(__builtin_ctzll(escapes));
      if (OUTPUT) o += at_escape - p;
      column += static_cast<int>(at_escape - p);
      p = at_escape;
      std::uint8_t value = 0;
      if (decode_digits(CODING, in_[p + 1], in_[p + 2], &value)) [[likely]] {
        // Two digits give one byte, and neither is an "=": only this
        // escape's bit goes.
        byte_escape<RECORD>(p, o, column, value);
        if (p >= last) return true;
        escapes &= escapes - 1;
      } else {
        if (!escape<RECORD>(p, o, column)) return false;
        if (p >= last) return true;
        escapes &= ~std::uint64_t{0} << (p - from);
      }
      if (OUTPUT) copy_stretch(p, o);
    }
    if (OUTPUT) o += last - p;
    column += static_cast<int>(last - p);
    p = last;
    return true;
  }

  // The steps of body lines, where only LF, "@" and (when QP) "=" act, as
  // bytes() takes them but a stretch at a time: the bytes up to the next LF
  // or "@" (on a recorded line, at most as many as the line has columns
  // left) are taken as one run or, when QP, as runs and escapes. The reads
  // stay below body_stop_ + 2 * STRETCH, within in_buf; the writes reach up
  // to STRETCH bytes beyond the output (run_at_once leaves room for them).
  // Returns true where the byte loop is to go on.
  template <bool RECORD, bool QP>
  bool body() {
    std::size_t p = pos_;
    std::size_t o = o_;
    int column = column_;
    bool again = false;
    for (;;) {
      std::size_t end = body_stop_;
      if constexpr (RECORD) {
        const int room = LAST_RUN_COLUMN - column;
        if (room <= 0) break;
        end = std::min(end, p + static_cast<std::size_t>(room));
      }
      std::size_t stretch_end = 0;
      if constexpr (QP) {
        if (!qp_stretch<RECORD>(p, o, column, end, &stretch_end)) break;
      } else {
        stretch_end = line_byte<OUTPUT>(p, end, o);
        if (OUTPUT) o += stretch_end - p;
        column += static_cast<int>(stretch_end - p);
        p = stretch_end;
      }
      if (p >= body_stop_) {
        again = p < stop_;
        break;
      }
      // An escape may have taken the stretch's end along, and a stretch
      // cut short by its length or by the line's last column goes on
      // (escapes leave room for more columns than it had).
      if (QP && (p != stretch_end || (in_[p] != LF && in_[p] != ESCAPE))) continue;
      if (in_[p] != LF || !line_end(p, o, column)) break;  // "@", or the last column's plain byte
      if (RECORDS && !RECORD) {
        again = true;  // a line past the wrap column ended
        break;
      }
      if (p >= body_stop_) {
        again = p < stop_;
        break;
      }
    }
    pos_ = p;
    o_ = o;
    column_ = column;
    return again;
  }
#endif

  // The LF at p: LF, CR LF in a body with LF line ends, nothing while the
  // header is dropped. Returns false when it needs the full step (it ends a
  // dropped header) or the next line's first byte does.
  bool line_end(std::size_t& p, std::size_t& o, int& column) {
    if constexpr (OUTPUT) {
      out_[o] = CR;  // kept only with LF line ends in the body
      o += crlf_ ? 1 : 0;
      out_[o++] = LF;
    } else {
      const std::uint8_t p1 = p >= 1 ? in_[p - 1] : 0;
      const std::uint8_t p2 = p >= 2 ? in_[p - 2] : 0;
      if (p1 == LF || (p1 == CR && p2 == LF)) return false;  // the empty line that ends the header
    }
    acting_ = next_line_acting_;
    ++generation_;
    column = 1;
    ++p;
    line_pos_ = p;
    line_o_ = o;
    line_column_ = column;
    return !(p < stop_ && at_line_start(p));
  }

  // The "=" at p, when it gives one byte (stored in in_buf in place of its
  // second code character, as the handler does; on a recorded line the byte
  // it replaced is kept by the step's column) or is dropped. Returns false
  // when it needs the full step: an escape that passes the byte after it
  // through unscanned.
  template <bool RECORD>
  bool escape(std::size_t& p, std::size_t& o, int& column) {
    std::uint8_t value = 0;
    const Escape e = decode_digits(CODING, in_[p + 1], in_[p + 2], &value)
                         ? Escape::BYTE
                         : decode_escape(CODING, in_[p + 1], in_[p + 2], &value);
    if (e == Escape::PASS_NEXT) return false;
    if (e == Escape::DROPPED_SIGN) {
      ++column;
      ++p;  // the "=" alone
      return true;
    }
    byte_escape<RECORD>(p, o, column, value);
    return true;
  }

  // The "=" at p that gives value.
  template <bool RECORD>
  void byte_escape(std::size_t& p, std::size_t& o, int& column, std::uint8_t value) {
    ++column;
    const std::size_t last = p + 2;
    if (RECORD) {
      lines_.changed_pos[column] = static_cast<std::uint32_t>(last);
      lines_.changed_byte[column] = in_[last];
    }
    in_[last] = value;
    if (OUTPUT) out_[o++] = value;
    p = last + 1;
  }

  // The records of the steps taken on the line the call ends on, as its
  // full steps would have left them: a run of plain bytes as one record
  // (a break point only when its bytes were output), an escape as its own. Read back from in_buf: there an escape's first
  // code character is as it was, and its second holds the byte it gave.
  void record_line() {
    std::size_t p = line_pos_;
    std::size_t o = line_o_;
    int column = line_column_;
    while (p < pos_) {
      if (qp_ && in_[p] == EQUALS) {
        ++column;
        std::uint64_t flags = 0;
        if (drops_sign(in_[p + 1])) {
          p += 1;
        } else {
          p += 3;
          if (OUTPUT) ++o;
          flags = LineSteps::CHANGED | (OUTPUT && in_[p - 1] == SPACE ? LineSteps::BREAK : 0);
        }
        lines_.single(column, flags, static_cast<std::uint32_t>(p - 1), static_cast<std::uint32_t>(o));
        continue;
      }
      // A run to the next "=", of which there is none when nothing is
      // decoded.
      std::size_t q = pos_;
      if (qp_) {
        const void* eq = std::memchr(in_ + p + 1, EQUALS, pos_ - p - 1);
        if (eq != nullptr) q = static_cast<std::size_t>(static_cast<const std::uint8_t*>(eq) - in_);
      }
      const int first = column + 1;
      column += static_cast<int>(q - p);
      if (OUTPUT) o += q - p;
      lines_.run(first, column, OUTPUT, static_cast<std::uint32_t>(q - 1), static_cast<std::uint32_t>(o));
      p = q;
    }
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
    if (RECORDS && line_column_ < WRAP_COLUMN) record_line();
  }

  ScanContext& c_;
  LineSteps& lines_;
  std::uint8_t* const in_;
  std::uint8_t* const out_;
  const std::size_t stop_;
  const std::size_t body_stop_;  // where the body loop leaves the rest to the byte loop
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
  // Where the steps of the current line taken in this call began.
  std::size_t line_pos_;
  std::size_t line_o_;
  int line_column_;
};

// Everything the steps call is inlined here, so that their state lives in
// registers: left to itself, the compiler stops inlining a step once the
// loops that call it are many.
template <bool DOSCIM>
[[gnu::flatten]] void take_steps(ScanContext& c, std::size_t stop) {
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
  // with room for that and for the bytes the body loop may write ahead, no
  // step taken here needs to test the room of out_buf.
  if (c.b.out_pos + 2 * (stop - c.b.in_pos) + STRETCH > OUT_BUF_SIZE) return;
  if (c.settings.coding == CODING_DOSCIM) {
    take_steps<true>(c, stop);
  } else {
    take_steps<false>(c, stop);
  }
}

}  // namespace kestrune
