// The seed corpora themselves. A corpus that lost its point (a uuencoded
// file no longer recognised, a header no longer dropped, a seed silently
// overwritten by another of the same name) would still run clean under the
// fuzzer; these tests catch it. (That every seed and every saved input
// keeps the fuzzers' properties is checked by the NAME_replay tests.)
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "convert/conv_state.h"
#include "convert_case.h"
#include "convert/block_loop.h"
#include "seed_corpus.h"

namespace kestrune::fuzz {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(SeedCorpus, EveryTargetHasSeedsUnderNamesOfTheirOwn) {
  for (const char* target : {"convert_fuzz", "unpack_fuzz"}) {
    const std::vector<Seed> seeds = seeds_for(target);
    EXPECT_GE(seeds.size(), 20u) << target;
    std::set<std::string> names;
    for (const Seed& s : seeds) {
      EXPECT_TRUE(names.insert(s.name).second) << target << ": two seeds named " << s.name;
      EXPECT_EQ(s.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos)
          << target << ": " << s.name;
    }
  }
}

// Each listed seed must end the conversion in the state named.
struct Outcome {
  const char* seed;
  HeaderState header_state;
  BodyCoding body_coding;
};

TEST(SeedCorpus, KeyConversionSeedsReachTheirOutcome) {
  const Outcome kOutcomes[] = {
      {"plain-letter-01", HS_NONE, BC_PLAIN},
      {"inet-lf-01", HS_BODY_LF, BC_PLAIN},
      {"inet-crlf-01", HS_BODY_CRLF, BC_PLAIN},
      {"inet-never-ends-01", HS_SKIPPING, BC_PLAIN},
      {"escaped-01", HS_ESCAPED, BC_PLAIN},
      {"preamble-split-inter-01", HS_BODY_LF, BC_PLAIN},
      {"preamble-zero-in-field-01", HS_NONE, BC_PLAIN},
      {"qp-latin-01", HS_BODY_LF, BC_QUOTED},
      {"multipart-inet-01", HS_BODY_LF, BC_QUOTED},
      {"uu-plain-01", HS_NONE, BC_UUENCODE},
      {"uu-inet-crlf-01", HS_BODY_CRLF, BC_UUENCODE},
      {"uu-escaped-01", HS_ESCAPED, BC_UUENCODE},
      {"uu-short-01", HS_NONE, BC_PLAIN},
      {"base64-multipart-01", HS_SKIPPING, BC_BASE64},
      {"uu-at-9495-01", HS_NONE, BC_UUENCODE},
      {"uu-at-9496-01", HS_NONE, BC_PLAIN},
      {"uu-at-9500-01", HS_NONE, BC_UUENCODE},
      {"uu-block2-at-9495-01", HS_NONE, BC_UUENCODE},
      {"uu-block2-at-9496-01", HS_NONE, BC_PLAIN},
      {"uu-last-block-9490-01", HS_NONE, BC_UUENCODE},
      {"uu-last-block-9496-01", HS_NONE, BC_PLAIN},
      {"uu-second-line-at-9999-01", HS_NONE, BC_UUENCODE},
      {"uu-second-line-at-10000-01", HS_NONE, BC_PLAIN},
      {"base64-at-9494-01", HS_NONE, BC_BASE64},
      {"base64-at-9495-01", HS_NONE, BC_PLAIN},
      {"header-end-at-block2-01", HS_BODY_LF, BC_PLAIN},
      {"header-end-crlf-at-block2-01", HS_BODY_CRLF, BC_PLAIN},
      {"attach-block2-35000-01", HS_NONE, BC_UUENCODE},
  };
  const std::vector<Seed> seeds = seeds_for("convert_fuzz");
  for (const Outcome& o : kOutcomes) {
    const auto it = std::find_if(seeds.begin(), seeds.end(),
                                 [&](const Seed& s) { return s.name == o.seed; });
    ASSERT_NE(it, seeds.end()) << o.seed;
    const ConvertCase c = decode_case(bytes_of(it->bytes));
    const ConvertedMessage r = convert_message(bytes_of(c.message), c.settings);
    EXPECT_EQ(r.state.header_state, o.header_state) << o.seed;
    EXPECT_EQ(r.state.body_coding, o.body_coding) << o.seed;
  }
}

}  // namespace
}  // namespace kestrune::fuzz
