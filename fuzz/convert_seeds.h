// The seed corpus of the conversion fuzzer: message files of every kind the
// conversion deals with, and cases placed where block boundaries, the carry
// of a block's tail and the scan limit meet the handlers' look-ahead. Each
// seed is a whole fuzz input (control bytes and message, convert_case.h).
#ifndef KESTRUNE_FUZZ_CONVERT_SEEDS_H_
#define KESTRUNE_FUZZ_CONVERT_SEEDS_H_

#include <string>
#include <vector>

namespace kestrune::fuzz {

struct Seed {
  std::string name;   // a file name: letters, digits, "-" and "_"
  std::string bytes;  // the fuzz input
};

std::vector<Seed> convert_seeds();

}  // namespace kestrune::fuzz

#endif  // KESTRUNE_FUZZ_CONVERT_SEEDS_H_
