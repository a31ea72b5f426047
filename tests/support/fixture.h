// The fixture writer: builds the bytes of a message file from a description
// of its preamble and its text, so that a test case reads as the message it
// stands for.
#ifndef KESTRUNE_TESTS_SUPPORT_FIXTURE_H_
#define KESTRUNE_TESTS_SUPPORT_FIXTURE_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::fixture {

// A message file's preamble: a fixed head of head_len bytes (its byte 6
// holds head_len), the fields (each written as its length byte and its
// text), the zero byte that ends the field list, and the trailing block of
// as many bytes as that zero byte's offset.
struct Preamble {
  std::uint8_t head_len = 26;
  std::vector<std::string> fields;
};

// The preamble's bytes alone.
std::string preamble_bytes(const Preamble& p);

// preamble + text.
std::string message(const Preamble& p, std::string_view text);

// A preamble with a field "INTERNET:..." (so the header is dropped) and two
// other fields; every field lies beyond offset 25 and is echoed.
Preamble internet_preamble();
// The same without the INTER field: not an Internet message.
Preamble plain_preamble();

std::string internet_message(std::string_view text);
std::string plain_message(std::string_view text);

// What the preamble echo prints for p: "\n   " and each echoed field's text.
std::string echo_of(const Preamble& p);

// n bytes of filler text for moving a case to a chosen offset: lines of at
// most 61 letters "a", each ending in LF, the last byte a LF, no line empty
// (n must be at least 2). The same lines are written with eol in place of
// each LF, which gives what the lines become where a body's LF is turned
// into CR LF.
std::string filler_lines(std::size_t n, std::string_view eol = "\n");

// n bytes that hold every value and no line structure, drawn from seed:
// the same n and seed give the same bytes.
std::string payload(std::size_t n, unsigned seed);

// lf_text with a CR put before every LF.
std::string crlf(std::string_view lf_text);

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace kestrune::fixture

#endif  // KESTRUNE_TESTS_SUPPORT_FIXTURE_H_
