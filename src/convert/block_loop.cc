#include "convert/block_loop.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kestrune {

namespace {

constexpr std::uint8_t BLANK = 0x20;
// Padding goes out in pieces of this size.
constexpr std::size_t PAD_PIECE = IN_BUF_SIZE;
static_assert(PAD_PIECE <= OUT_BUF_SIZE);

// Fills in_buf for the next block. The first block, and every block once an
// attachment has been found, is read whole from position 0; any other block
// first takes over the unscanned tail of the previous (full) block, from its
// scan end up to the end of the buffer.
bool fill_block(const ConvState& state, std::size_t scan_end, Block& b, ByteSource& source) {
  std::size_t carried = 0;
  if (state.started && state.body_coding < BC_BASE64 && scan_end < IN_BUF_SIZE) {
    carried = IN_BUF_SIZE - scan_end;
    std::memmove(b.in_buf.data(), b.in_buf.data() + scan_end, carried);
  }
  std::size_t got = 0;
  if (!source.read(std::span(b.in_buf).subspan(carried), &got)) return false;
  b.in_count = carried + got;
  return true;
}

bool write_output(Block& b, ByteSink& sink) {
  if (b.out_pos == 0) return true;
  return sink.write(std::span<const std::uint8_t>(b.out_buf.data(), b.out_pos));
}

// Appends the blanks still owed, so that the output is never shorter than
// the blocks' input.
bool write_padding(ConvState& state, Block& b, ByteSink& sink) {
  while (state.pad_count > 0) {
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::int64_t>(state.pad_count, static_cast<std::int64_t>(PAD_PIECE)));
    std::memset(b.out_buf.data(), BLANK, n);
    b.out_pos = n;
    state.pad_count -= static_cast<std::int64_t>(n);
    if (!write_output(b, sink)) return false;
  }
  b.out_pos = 0;
  return true;
}

}  // namespace

LoopResult convert_blocks(BlockConverter& conv, ConvState& state, Block& b,
                          ByteSource& source, ByteSink& sink) {
  std::size_t scan_end = IN_BUF_SIZE;  // where the previous block's scan stopped
  do {
    if (!fill_block(state, scan_end, b, source)) return LoopResult::READ_FAILED;
    b.in_pos = 0;
    if (!state.started) {
      conv.copy_preamble(b);
      state.started = true;
    }
    // On the first block the output continues behind the copied preamble.
    b.out_pos = b.in_pos;
    if (state.body_coding < BC_BASE64) {
      // A full block is scanned only up to SCAN_LIMIT so that every scanned
      // position has look-ahead; the last block is scanned to its end.
      conv.scan(b, b.full() ? SCAN_LIMIT : b.in_count);
    }
    scan_end = b.in_pos;
    state.pad_count += static_cast<std::int64_t>(b.in_count) - static_cast<std::int64_t>(b.out_pos);
    if (!write_output(b, sink)) return LoopResult::WRITE_FAILED;
  } while (b.full());
  if (!write_padding(state, b, sink)) return LoopResult::WRITE_FAILED;
  return LoopResult::OK;
}

bool MemorySource::read(std::span<std::uint8_t> buf, std::size_t* got) {
  *got = std::min(buf.size(), rest_.size());
  if (*got > 0) std::memcpy(buf.data(), rest_.data(), *got);
  rest_ = rest_.subspan(*got);
  return true;
}

bool StringSink::write(std::span<const std::uint8_t> bytes) {
  out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return true;
}

ConvertedMessage convert_message(std::span<const std::uint8_t> message, const Settings& settings,
                                 ScanMode mode) {
  ConvertedMessage result;
  result.state.reset();
  auto block = std::make_unique<Block>();
  MessageConverter conv(settings, result.state, result.console, mode);
  MemorySource source(message);
  StringSink sink(result.bytes);
  convert_blocks(conv, result.state, *block, source, sink);  // memory never fails
  return result;
}

}  // namespace kestrune
