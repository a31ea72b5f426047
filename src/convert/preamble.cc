#include "convert/preamble.h"

#include <cstddef>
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
  if (b.in_pos > ECHO_FROM && static_cast<std::size_t>(count) != b.in_pos && count >= 0) {
    console += "\n   ";
    for (std::size_t k = b.in_pos + 1; k <= b.in_pos + static_cast<std::size_t>(count) && k < b.in_count;
         ++k) {
      if (b.in_buf[k] == 0) break;
      console.push_back(static_cast<char>(b.in_buf[k]));
    }
  }
  for (int k = 0; k <= count && b.in_pos < b.in_count; ++k) {
    b.out_buf[b.in_pos] = b.in_buf[b.in_pos];
    ++b.in_pos;
  }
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
