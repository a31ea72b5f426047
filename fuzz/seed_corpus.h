// The seed corpus of each fuzz target, by the target's name.
#ifndef KESTRUNE_FUZZ_SEED_CORPUS_H_
#define KESTRUNE_FUZZ_SEED_CORPUS_H_

#include <string_view>
#include <vector>

#include "convert_seeds.h"

namespace kestrune::fuzz {

// The seeds of target (convert_fuzz, unpack_fuzz); none for another name.
std::vector<Seed> seeds_for(std::string_view target);

}  // namespace kestrune::fuzz

#endif  // KESTRUNE_FUZZ_SEED_CORPUS_H_
