/*
 * Matches a fuzz target's exact name to its seed builder.
 */
#include "seed_corpus.h"

#include "unpack_seeds.h"

namespace kestrune::fuzz {

std::vector<Seed> seeds_for(std::string_view target) {
  if (target == "convert_fuzz") return convert_seeds();
  if (target == "unpack_fuzz") return unpack_seeds();
  // For an unknown name write_seeds writes no files yet exits 0.
  return {};
}

}  // namespace kestrune::fuzz
