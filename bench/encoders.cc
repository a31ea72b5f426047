#include "encoders.h"

#include <algorithm>
#include <cstdint>

namespace kestrune::bench {

namespace {

constexpr std::size_t UU_LINE_BYTES = 45;
constexpr std::size_t B64_LINE_CHARS = 76;
constexpr std::string_view B64_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char uu_char(unsigned v) { return static_cast<char>(v == 0 ? '`' : v + 32); }

std::uint8_t byte_at(std::string_view data, std::size_t i) {
  return i < data.size() ? static_cast<std::uint8_t>(data[i]) : 0;
}

// One uuencoded line of the n bytes of data from at on, with its LF.
void uu_line(std::string_view data, std::size_t at, std::size_t n, std::string& out) {
  out.push_back(uu_char(static_cast<unsigned>(n)));
  for (std::size_t k = 0; k < n; k += 3) {
    const unsigned b0 = byte_at(data, at + k);
    const unsigned b1 = k + 1 < n ? byte_at(data, at + k + 1) : 0;
    const unsigned b2 = k + 2 < n ? byte_at(data, at + k + 2) : 0;
    out.push_back(uu_char(b0 >> 2));
    out.push_back(uu_char(((b0 & 3) << 4) | (b1 >> 4)));
    out.push_back(uu_char(((b1 & 15) << 2) | (b2 >> 6)));
    out.push_back(uu_char(b2 & 63));
  }
  out.push_back('\n');
}

}  // namespace

std::string uuencode(std::string_view file_name, std::string_view data) {
  std::string out = "begin 644 " + std::string(file_name) + "\n";
  out.reserve(out.size() + data.size() / UU_LINE_BYTES * 62 + 80);
  for (std::size_t at = 0; at < data.size(); at += UU_LINE_BYTES)
    uu_line(data, at, std::min(UU_LINE_BYTES, data.size() - at), out);
  out += "`\nend\n";
  return out;
}

std::string base64_lines(std::string_view data) {
  std::string out;
  out.reserve(data.size() / 3 * 4 + data.size() / 57 + 8);
  std::size_t column = 0;
  auto put = [&](char c) {
    out.push_back(c);
    if (++column == B64_LINE_CHARS) {
      out.push_back('\n');
      column = 0;
    }
  };
  for (std::size_t at = 0; at < data.size(); at += 3) {
    const std::size_t n = std::min<std::size_t>(3, data.size() - at);
    const std::uint32_t v = (std::uint32_t{byte_at(data, at)} << 16) |
                            (std::uint32_t{n > 1 ? byte_at(data, at + 1) : std::uint8_t{0}} << 8) |
                            std::uint32_t{n > 2 ? byte_at(data, at + 2) : std::uint8_t{0}};
    put(B64_ALPHABET[(v >> 18) & 63]);
    put(B64_ALPHABET[(v >> 12) & 63]);
    put(n > 1 ? B64_ALPHABET[(v >> 6) & 63] : '=');
    put(n > 2 ? B64_ALPHABET[v & 63] : '=');
  }
  if (column != 0) out.push_back('\n');
  return out;
}

bool first_uu_line_has_at(std::string_view data) {
  std::string line;
  uu_line(data, 0, std::min(UU_LINE_BYTES, data.size()), line);
  return line.find('@') != std::string::npos;
}

}  // namespace kestrune::bench
