#include "convert/preamble.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace kestrune {

namespace {

constexpr std::size_t HEAD_LENGTH_OFFSET = 6;
constexpr std::size_t ECHO_FROM = 25;  // fields whose length byte lies beyond are echoed
constexpr std::string_view INTERNET_MARK = "INTER";

// Copies count + 1 bytes from in_pos to the same positions of out_buf
// (stopping at in_count; -1 copies nothing), after echoing "\n   " and the
// count bytes behind in_pos (up to a zero byte) when in_pos is past 25 and
// differs from count.
void copy_header_field(Block& b, int count, std::string& console) {
  if (count < 0) return;
  const auto n = static_cast<std::size_t>(count);
  if (b.in_pos > ECHO_FROM && n != b.in_pos) {
    console += "\n   ";
    const std::size_t from = b.in_pos + 1;
    const std::size_t end = std::min(from + n, b.in_count);
    if (from < end) {
      const auto* text = reinterpret_cast<const char*>(b.in_buf.data()) + from;
      const void* zero = std::memchr(text, 0, end - from);
      console.append(text, zero == nullptr ? end - from : static_cast<std::size_t>(static_cast<const char*>(zero) - text));
    }
  }
  if (b.in_pos >= b.in_count) return;
  const std::size_t copied = std::min(n + 1, b.in_count - b.in_pos);
  std::memcpy(b.out_buf.data() + b.in_pos, b.in_buf.data() + b.in_pos, copied);
  b.in_pos += copied;
}

}  // namespace

void copy_preamble(Block& b, ConvState& st, std::string& console) {
  if (b.in_count <= HEAD_LENGTH_OFFSET) {
    // Too short to hold the head's length byte: nothing here is text.
    copy_header_field(b, static_cast<int>(b.in_count) - 1, console);
    return;
  }
  const int head = b.in_buf[HEAD_LENGTH_OFFSET];
  copy_header_field(b, head - 1, console);
  while (b.in_pos < b.in_count && b.in_buf[b.in_pos] != 0) {
    if (b.starts_with(b.in_pos + 1, INTERNET_MARK)) st.header_state = HS_INTERNET;
    copy_header_field(b, b.in_buf[b.in_pos], console);
  }
  // The zero byte and the trailing block behind it, as long as the offset.
  copy_header_field(b, static_cast<int>(b.in_pos), console);
}

}  // namespace kestrune
