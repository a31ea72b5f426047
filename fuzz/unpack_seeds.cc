#include "unpack_seeds.h"

#include <cstdint>
#include <span>
#include <string>

#include "convert/conv_state.h"
#include "convert_case.h"
#include "convert/block_loop.h"

namespace kestrune::fuzz {

namespace {

// The control byte of unpack_fuzz.cc: bit 0 uuencode (else base64), bit 1
// escaped, bit 2 the text repeated past two block boundaries.
constexpr std::uint8_t UNPACK_UUENCODE = 0x01;
constexpr std::uint8_t UNPACK_ESCAPED = 0x02;
constexpr std::uint8_t UNPACK_STRETCH = 0x04;
// Short messages are also written stretched.
constexpr std::size_t STRETCH_BELOW = 2000;

}  // namespace

std::vector<Seed> unpack_seeds() {
  std::vector<Seed> out;
  for (const Seed& s : convert_seeds()) {
    const ConvertCase c = decode_case(std::span(
        reinterpret_cast<const std::uint8_t*>(s.bytes.data()), s.bytes.size()));
    const ConvertedMessage r = convert_message(
        std::span(reinterpret_cast<const std::uint8_t*>(c.message.data()), c.message.size()),
        c.settings);
    if (r.state.body_coding < BC_BASE64) continue;
    std::uint8_t ctl = r.state.body_coding == BC_UUENCODE ? UNPACK_UUENCODE : 0;
    if (r.state.header_state == HS_ESCAPED) ctl |= UNPACK_ESCAPED;
    out.push_back({s.name, std::string(1, static_cast<char>(ctl)) + c.message});
    if (c.message.size() < STRETCH_BELOW) {
      const char stretched = static_cast<char>(ctl | UNPACK_STRETCH);
      out.push_back({s.name + "-stretched", std::string(1, stretched) + c.message});
    }
  }
  return out;
}

}  // namespace kestrune::fuzz
