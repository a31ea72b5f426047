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

}  // namespace kestrune::fixture
