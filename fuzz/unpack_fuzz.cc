// Fuzz target: the unpack pass's copy, block by block as the pass reads a
// message file. The first input byte chooses base64 or uuencode, escaped or
// not, and whether the rest is repeated past two block boundaries.
//
// What must hold: no block puts more bytes into out_buf than it read; a
// message without escapes is copied byte for byte from its start on; undone
// escapes never make the copy longer than the text it came from.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "convert/block.h"
#include "extract/unpack_copy.h"

namespace {

constexpr std::size_t STRETCH_TO = 2 * kestrune::IN_BUF_SIZE + 1000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  if (size < 1) return 0;
  const BodyCoding coding = (data[0] & 1) ? BC_UUENCODE : BC_BASE64;
  const bool escaped = (data[0] & 2) != 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 4) && !text.empty()) {
    const std::string once = text;
    while (text.size() < STRETCH_TO) text += once;
  }

  auto b = std::make_unique<Block>();
  UnpackCopy copy(coding, escaped);
  std::string console;
  std::string out;
  std::size_t offset = 0;
  std::size_t start = std::string::npos;  // file offset of the start
  do {
    const std::size_t n = std::min(IN_BUF_SIZE, text.size() - offset);
    if (n > 0) std::memcpy(b->in_buf.data(), text.data() + offset, n);
    b->in_count = n;
    const bool found_here = copy.copy_block(*b, console);
    if (b->out_pos > b->in_count) __builtin_trap();
    if (found_here) start = offset + find_attachment_start(*b, coding);
    out.append(reinterpret_cast<const char*>(b->out_buf.data()), b->out_pos);
    offset += n;
  } while (b->in_count == IN_BUF_SIZE);
  copy.finish(*b);
  out.append(reinterpret_cast<const char*>(b->out_buf.data()), b->out_pos);

  if (start == std::string::npos) {
    if (!out.empty()) __builtin_trap();
  } else if (!escaped) {
    if (out != text.substr(start)) __builtin_trap();
  } else if (out.size() > text.size() - start) {
    __builtin_trap();
  }
  return 0;
}
