#include "support/fixture.h"

#include <cstring>

namespace kestrune::fixture {

std::string preamble_bytes(const Preamble& p) {
  std::string out(p.head_len, '\0');
  // A recognisable fixed head: the bytes a test looks for are its own.
  static constexpr char kHead[] = "PLXHD";
  for (std::size_t i = 0; i < out.size() && i < 5; ++i) out[i] = kHead[i];
  if (out.size() > 6) out[6] = static_cast<char>(p.head_len);
  for (const std::string& f : p.fields) {
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(f.size())));
    out += f;
  }
  const std::size_t t = out.size();
  out.push_back('\0');
  // The trailing block: T bytes, filled with a pattern that holds no byte
  // the scanner reacts to.
  for (std::size_t i = 0; i < t; ++i) out.push_back(static_cast<char>('0' + i % 10));
  return out;
}

std::string message(const Preamble& p, std::string_view text) {
  std::string out = preamble_bytes(p);
  out.append(text);
  return out;
}

Preamble internet_preamble() {
  return Preamble{26, {"INTERNET:jane@example.org", "Jane Doe", "Greetings"}};
}

Preamble plain_preamble() {
  return Preamble{26, {"CompuServe Mail", "Jane Doe", "Greetings"}};
}

std::string internet_message(std::string_view text) { return message(internet_preamble(), text); }
std::string plain_message(std::string_view text) { return message(plain_preamble(), text); }

std::string echo_of(const Preamble& p) {
  std::string echo;
  std::size_t offset = p.head_len;
  for (const std::string& f : p.fields) {
    if (offset > 25 && f.size() != offset) {
      echo += "\n   ";
      echo.append(f.c_str(), std::strlen(f.c_str()));
    }
    offset += 1 + f.size();
  }
  return echo;
}

std::string filler_lines(std::size_t n, std::string_view eol) {
  constexpr std::size_t kLine = 60;  // letters of a full line
  std::string out;
  std::size_t left = n;
  // Full lines while at least a line of one letter is left behind them.
  while (left >= kLine + 1 + 2) {
    out.append(kLine, 'a');
    out.append(eol);
    left -= kLine + 1;
  }
  if (left >= 2) {
    out.append(left - 1, 'a');
    out.append(eol);
  }
  return out;
}

std::string crlf(std::string_view lf_text) {
  std::string out;
  for (char c : lf_text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string payload(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return out;
}

}  // namespace kestrune::fixture
