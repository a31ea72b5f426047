// The seed corpus of the unpack copy's fuzzer (unpack_fuzz.cc): the message
// files of the conversion seeds in which the conversion finds an
// attachment, each with the control byte that names its attachment's kind
// and whether the message is escaped.
#ifndef KESTRUNE_FUZZ_UNPACK_SEEDS_H_
#define KESTRUNE_FUZZ_UNPACK_SEEDS_H_

#include <vector>

#include "convert_seeds.h"

namespace kestrune::fuzz {

std::vector<Seed> unpack_seeds();

}  // namespace kestrune::fuzz

#endif  // KESTRUNE_FUZZ_UNPACK_SEEDS_H_
