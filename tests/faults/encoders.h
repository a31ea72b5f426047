// Small encoders for the attachments of the fault basket: they write data
// as the mailers of the day did, so that the real uudecode and munpack can
// decode what the program hands them.
#ifndef KESTRUNE_TESTS_FAULTS_ENCODERS_H_
#define KESTRUNE_TESTS_FAULTS_ENCODERS_H_

#include <string>
#include <string_view>

namespace kestrune::faults {

// A whole uuencoded file: "begin 644 NAME", lines of up to 45 bytes (a
// full one is "M" and 60 characters), the "`" line and "end", each line
// ended by eol.
std::string uuencode(std::string_view name, std::string_view bytes, std::string_view eol = "\n");

// base64 in lines of 76 characters, each ended by eol.
std::string base64(std::string_view bytes, std::string_view eol = "\n");

// n bytes holding every value 0 to 255 in a scrambled order drawn from
// seed. The first 45 bytes are letters "A": the conversion counts "@" and
// the byte after it as one character when it measures the first data line
// of a uuencoded file, and a first line holding "@" would not pass for a
// full one. Three "A" bytes encode without "@".
std::string attachment_payload(std::size_t n, unsigned seed);

}  // namespace kestrune::faults

#endif  // KESTRUNE_TESTS_FAULTS_ENCODERS_H_
