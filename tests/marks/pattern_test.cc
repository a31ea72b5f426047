#include <string_view>

#include <gtest/gtest.h>

#include "marks/dir_search.h"

namespace kestrune {
namespace {

struct PatternCase {
  std::string_view pattern;
  std::string_view name;
  bool matches;
};

constexpr PatternCase kPatternCases[] = {
    // The message pattern, in any case of name and pattern.
    {"*.plx", "A.PLX", true},
    {"*.plx", "b.plx", true},
    {"*.plx", "C.Plx", true},
    {"*.PLX", "d.plx", true},
    {"*.plx", ".plx", true},  // hidden names are the search's business
    {"*.plx", "A.PLXX", false},
    {"*.plx", "A.PL", false},
    {"*.plx", "APLX", false},
    {"*.plx", "A.PLX.bak", false},
    {"*.plx", "A.B.PLX", true},
    // The fetch pattern: a trailing ".*" also takes a name without a dot.
    {"noname.*", "noname.1", true},
    {"noname.*", "NONAME.UUE", true},
    {"noname.*", "noname", true},
    {"noname.*", "Noname", true},
    {"noname.*", "noname.", true},
    {"noname.*", "nonamex", false},
    {"noname.*", "xnoname.1", false},
    {"noname.*", "nonam.1", false},
    {"noname.*", "noname.tar.gz", true},
    // Everything.
    {"*.*", "README", true},
    {"*.*", "a.b", true},
    {"*.*", "mlog", true},
    {"*", "anything at all", true},
    // "?" is exactly one byte.
    {"?.txt", "a.txt", true},
    {"?.txt", ".txt", false},
    {"?.txt", "ab.txt", false},
    {"a?c", "abc", true},
    {"a?c", "ac", false},
    // "x?.*" without a dot in the name is "x?": two bytes, the second any.
    {"x?.*", "xy", true},
    {"x?.*", "x.", false},
    // Back-tracking over several stars.
    {"*a*b*c", "xxaxxbxxbxc", true},
    {"*a*b*c", "xxaxxbxxbx", false},
    {"a*a", "a", false},
    {"a*a", "aa", true},
    // Literal bytes, compared ignoring ASCII case only.
    {"exact", "exact", true},
    {"exact", "exac", false},
    {"exact", "exactly", false},
    {"\xc4.txt", "\xe4.txt", false},  // no case folding beyond ASCII
    {"", "", true},
    {"", "a", false},
};

TEST(PatternMatchesTest, WildcardsMatchTheWholeNameIgnoringCase) {
  for (const PatternCase& c : kPatternCases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + std::string(c.name));
    EXPECT_EQ(pattern_matches(c.pattern, c.name), c.matches);
  }
}

}  // namespace
}  // namespace kestrune
