/*
 * Builds attachment bytes from a fixed head and shuffled blocks of all 256 byte values.
 */
#include "faults/encoders.h"

#include <algorithm>
#include <random>

namespace kestrune::faults {

namespace {

constexpr std::size_t PLAIN_HEAD = 45;

}  // namespace

std::string attachment_payload(std::size_t n, unsigned seed) {
  std::string out(std::min(n, PLAIN_HEAD), 'A');
  std::mt19937 pick(seed);
  while (out.size() < n) {
    std::string block(256, '\0');
    for (std::size_t v = 0; v < block.size(); ++v) block[v] = static_cast<char>(v);
    std::shuffle(block.begin(), block.end(), pick);
    // The last block is cut to fit: n = 600 takes 256, 256 and 43 bytes.
    out.append(block, 0, n - out.size() < block.size() ? n - out.size() : block.size());
  }
  return out;
}

}  // namespace kestrune::faults
