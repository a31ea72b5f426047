// Encoders for the attachment text of test, seed, sample and benchmark
// messages, written as the classic tools write it: uuencode with lines of
// 45 bytes (the length character "M" and 60 characters), 0 written as "`",
// a "`" line and "end"; base64 in lines of 76 characters.
#ifndef KESTRUNE_TESTS_SUPPORT_ENCODERS_H_
#define KESTRUNE_TESTS_SUPPORT_ENCODERS_H_

#include <string>
#include <string_view>

namespace kestrune::fixture {

// The data lines of bytes and the closing "`" line, each ended by eol.
std::string uuencode_lines(std::string_view bytes, std::string_view eol = "\n");
// A whole uuencoded file: "begin 644 NAME", the data lines, "`", "end".
std::string uuencode(std::string_view name, std::string_view bytes, std::string_view eol = "\n");
// base64 of bytes in lines of 76 characters, each ended by eol.
std::string base64(std::string_view bytes, std::string_view eol = "\n");

}  // namespace kestrune::fixture

#endif  // KESTRUNE_TESTS_SUPPORT_ENCODERS_H_
