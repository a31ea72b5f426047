/*
 * Passes the attachment text of a message from in_buf to out_buf, one block per call. Blocks yield
 * nothing until the start word is found, and later ones are copied from their first byte. Whether
 * the start was found and whether an "@" is open carry over between calls, so blocks must come in
 * file order, with finish after the last.
 */
#include "extract/unpack_copy.h"

#include <cstdio>
#include <cstring>

#include "convert/attachment.h"
#include "convert/bytes.h"

namespace kestrune {

namespace {

constexpr std::uint8_t ESCAPED_CR = 'b';

}  // namespace

std::size_t find_attachment_start(const Block& b, BodyCoding coding) {
  for (std::size_t pos = 0; pos < b.in_count; ++pos) {
    if (coding == BC_BASE64) {
      if (b.in_buf[pos] == 'C' && b.starts_with(pos, "Content")) return pos;
    } else if (b.in_buf[pos] == 'b' && match_at(b, pos, "begin")) {
      return pos;
    }
  }
  return b.in_count;
}

bool UnpackCopy::copy_block(Block& b, std::string& console) {
  // Reset even when nothing is copied, so the caller writes zero bytes for a block before the
  // start.
  b.out_pos = 0;
  if (start_found_) {
    copy_from(b, 0, console);
    return false;
  }
  const std::size_t start = find_attachment_start(b, coding_);
  if (start >= b.in_count) return false;
  start_found_ = true;
  copy_from(b, start, console);
  return true;
}

void UnpackCopy::copy_from(Block& b, std::size_t from, std::string& console) {
  // Without escapes every byte is copied as it stands: in one copy. In an
  // escaped message the bytes between two "@" are copied at once.
  if (!escaped_) {
    std::memcpy(b.out_buf.data() + b.out_pos, b.in_buf.data() + from, b.in_count - from);
    b.out_pos += b.in_count - from;
    return;
  }
  for (std::size_t pos = from; pos < b.in_count; ++pos) {
    if (!pending_at_) {
      const auto* at = b.in_buf.data() + pos;
      const auto* esc = static_cast<const std::uint8_t*>(std::memchr(at, ESCAPE, b.in_count - pos));
      const std::size_t run = esc != nullptr ? static_cast<std::size_t>(esc - at) : b.in_count - pos;
      std::memcpy(b.out_buf.data() + b.out_pos, at, run);
      b.out_pos += run;
      // pos now stands on the "@", which the code below marks as pending; its partner is the next
      // byte, or the first of the next block.
      pos += run;
      if (esc == nullptr) break;
    }
    const std::uint8_t c = b.in_buf[pos];
    if (pending_at_) {
      // Cleared before the partner is judged, so "x@@b" gives "x@b": the second "@" opens no new
      // pair.
      pending_at_ = false;
      if (c == ESCAPE) {
        b.out_buf[b.out_pos++] = ESCAPE;
      } else if (c == ESCAPED_CR) {
        b.out_buf[b.out_pos++] = CR;
      } else {
        char line[40];
        std::snprintf(line, sizeof line, "\n cannot decode character @%x", c);
        console += line;
      }
    } else if (escaped_ && c == ESCAPE) {
      pending_at_ = true;
    } else {
      b.out_buf[b.out_pos++] = c;
    }
  }
}

void UnpackCopy::finish(Block& b) {
  // The last block's output is already written; keeping out_pos would write it twice.
  b.out_pos = 0;
  if (pending_at_) b.out_buf[b.out_pos++] = ESCAPE;
  pending_at_ = false;
}

}  // namespace kestrune
