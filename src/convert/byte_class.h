// The one table of the bytes the scanner reacts to: for every byte, the
// handler its scan step dispatches to and the states in which that handler
// can do more than output the byte. The dispatch of a full scan step and
// the run-at-once path, which takes every byte that acts in no current
// state as a plain one, are both built from it, so they cannot disagree.
// Internal to the conversion.
#ifndef KESTRUNE_CONVERT_BYTE_CLASS_H_
#define KESTRUNE_CONVERT_BYTE_CLASS_H_

#include <array>
#include <cstdint>

#include "convert/bytes.h"
#include "convert/conv_state.h"

namespace kestrune {

enum class Handler : std::uint8_t {
  OUTPUT,            // every byte not listed: only output
  NEWLINE,           // LF
  AT_SIGN,           // "@": the "@b" escape marker
  QP_ESCAPE,         // "=": a quoted-printable escape
  ATTACHMENT,        // "b", "B": start of a uuencoded file or base64 body
  FIELD_NAME,        // "C": Content-Type, Content-Transfer-Encoding
  TEXT_TYPE,         // "T", "t": text, TEXT
  ISO_LOWER,         // "i": iso-8859
  ISO_UPPER,         // "I": ISO-8859
  US_ASCII,          // "u", "U": us-ascii, US-ASCII
  MULTIPART,         // "m": multipart and its boundary
  NAME,              // "n": name parameter
  QUOTED_PRINTABLE,  // "q": quoted-printable
  SENDER,            // "S": Sender:
};

// When a handler can do more than output its byte. A byte whose handler
// acts in none of the current states is a plain byte: its step only
// outputs it and counts its column.
enum ActsWhen : std::uint8_t {
  ALWAYS = 1,
  WHILE_QP = 2,            // quoted-printable is being decoded
  ON_CTE_LINE = 4,         // on a Content-Transfer-Encoding line
  ON_CT_HEADER = 8,        // on a Content-Type line that named no text type yet
  ON_CT_TEXT = 16,         // on a Content-Type line after its text type
  IN_INTERNET_HEADER = 32, // Internet header not yet being dropped
  AT_LINE_START = 64,      // at column 1 (a boundary line's first byte, too)
};

struct Trigger {
  std::uint8_t byte;
  Handler handler;
  std::uint8_t acts_when;
};

inline constexpr Trigger TRIGGERS[] = {
    {LF, Handler::NEWLINE, ALWAYS},
    {'@', Handler::AT_SIGN, ALWAYS},
    {'=', Handler::QP_ESCAPE, WHILE_QP},
    {'b', Handler::ATTACHMENT, ON_CTE_LINE | AT_LINE_START},
    {'B', Handler::ATTACHMENT, ON_CTE_LINE | AT_LINE_START},
    {'C', Handler::FIELD_NAME, AT_LINE_START},
    {'T', Handler::TEXT_TYPE, ON_CT_HEADER},
    {'t', Handler::TEXT_TYPE, ON_CT_HEADER},
    {'i', Handler::ISO_LOWER, ON_CT_TEXT},
    {'I', Handler::ISO_UPPER, ON_CT_TEXT},
    {'u', Handler::US_ASCII, ON_CT_TEXT},
    {'U', Handler::US_ASCII, ON_CT_TEXT},
    {'m', Handler::MULTIPART, ON_CT_HEADER},
    {'n', Handler::NAME, ON_CT_HEADER},
    {'q', Handler::QUOTED_PRINTABLE, ON_CTE_LINE},
    {'S', Handler::SENDER, IN_INTERNET_HEADER},
};

struct ByteEntry {
  Handler handler = Handler::OUTPUT;
  std::uint8_t acts_when = 0;
};

constexpr std::array<ByteEntry, 256> make_byte_table() {
  std::array<ByteEntry, 256> table{};
  for (const Trigger& t : TRIGGERS) table[t.byte] = {t.handler, t.acts_when};
  return table;
}

inline constexpr std::array<ByteEntry, 256> BYTE_TABLE = make_byte_table();

// Whether exactly the bytes a, b and c (in any order) act in the states
// mask covers, apart from at a line start.
constexpr bool acting_bytes_are(std::uint8_t mask, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  for (unsigned v = 0; v < 256; ++v) {
    const bool acts = (BYTE_TABLE[v].acts_when & mask) != 0;
    if (acts != (v == a || v == b || v == c)) return false;
  }
  return true;
}

// The states of the mask that hold now, at any column but 1.
inline std::uint8_t acting_states(const ConvState& st) {
  unsigned acting = ALWAYS;
  if (st.body_coding == BC_QUOTED && st.charset_ok) acting |= WHILE_QP;
  if (st.cte_line) acting |= ON_CTE_LINE;
  if (st.content_state == CT_HEADER) acting |= ON_CT_HEADER;
  if (st.content_state == CT_TEXT) acting |= ON_CT_TEXT;
  if (st.header_state == HS_INTERNET) acting |= IN_INTERNET_HEADER;
  return static_cast<std::uint8_t>(acting);
}

// The first byte of the boundary, which a boundary line starts with: 0
// while the boundary is empty (the zero that ends it is compared).
inline std::uint8_t boundary_first(const ConvState& st) { return st.boundary.first(); }

// Whether the byte at column 1 makes its step more than an output: a field
// name, a begin line, or (in a multipart message) a boundary line.
inline bool acts_at_line_start(const ConvState& st, std::uint8_t byte) {
  return (BYTE_TABLE[byte].acts_when & AT_LINE_START) != 0 ||
         (st.multipart && byte == boundary_first(st));
}

}  // namespace kestrune

#endif  // KESTRUNE_CONVERT_BYTE_CLASS_H_
