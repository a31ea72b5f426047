// The attachment data of the fault basket (the fixture writer encodes it).
#ifndef KESTRUNE_TESTS_FAULTS_ENCODERS_H_
#define KESTRUNE_TESTS_FAULTS_ENCODERS_H_

#include <string>
#include <string_view>

namespace kestrune::faults {

// n bytes holding every value 0 to 255 in a scrambled order drawn from
// seed. The first 45 bytes are letters "A": the conversion counts "@" and
// the byte after it as one character when it measures the first data line
// of a uuencoded file, and a first line holding "@" would not pass for a
// full one. Three "A" bytes encode without "@".
std::string attachment_payload(std::size_t n, unsigned seed);

}  // namespace kestrune::faults

#endif  // KESTRUNE_TESTS_FAULTS_ENCODERS_H_
