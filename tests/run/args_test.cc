// The argument table: each argument classified by its first character (for
// "-", its first two), the last one of a kind deciding.
#include "run/args.h"

#include <gtest/gtest.h>

#include <cctype>

#include <ostream>
#include <string>
#include <vector>

namespace kestrune {
namespace {

struct ArgsCase {
  const char* what;
  std::vector<std::string> args;
  Coding coding;
  std::string download_dir;
  bool help;
};

void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.what; }

class ArgumentTable : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ArgumentTable, SettingsFollowTheTable) {
  const ArgsCase& c = GetParam();
  const Args a = parse_args(c.args);
  EXPECT_EQ(a.settings.coding, c.coding);
  EXPECT_EQ(a.settings.download_dir, c.download_dir);
  EXPECT_EQ(a.help, c.help);
}

const ArgsCase kCases[] = {
    {"none", {}, CODING_WINCIM, "", false},
    {"help alone", {"?"}, CODING_WINCIM, "", true},
    {"help with text behind", {"?please"}, CODING_WINCIM, "", true},
    {"help among others", {"d", "-dC:\\DL", "?"}, CODING_DOSCIM, "C:\\DL", true},
    {"help first", {"?", "w"}, CODING_WINCIM, "", true},
    {"d then w", {"d", "w"}, CODING_WINCIM, "", false},
    {"w then d", {"w", "d"}, CODING_DOSCIM, "", false},
    {"DOSCIM", {"DOSCIM"}, CODING_DOSCIM, "", false},
    {"dos", {"dos"}, CODING_DOSCIM, "", false},
    {"Dx", {"Dx"}, CODING_DOSCIM, "", false},
    {"wincim after d", {"d", "wincim"}, CODING_WINCIM, "", false},
    {"Win after D", {"D", "Win"}, CODING_WINCIM, "", false},
    {"-x", {"d", "-x"}, CODING_DOSCIM, "", false},
    {"-? asks no help", {"-?"}, CODING_WINCIM, "", false},
    {"-w selects no coding", {"d", "-w"}, CODING_DOSCIM, "", false},
    {"/d", {"/d"}, CODING_WINCIM, "", false},
    {"x", {"x"}, CODING_WINCIM, "", false},
    {"empty argument", {""}, CODING_WINCIM, "", false},
    {"dash alone", {"-"}, CODING_WINCIM, "", false},
    {"-d alone", {"-d"}, CODING_WINCIM, "", false},
    {"bare -d after a folder", {"-dC:\\DL", "-d"}, CODING_WINCIM, "", false},
    {"-D names a folder, no coding", {"-DC:\\DL"}, CODING_WINCIM, "C:\\DL", false},
    {"last folder wins", {"-d/tmp/a", "-D/tmp/b"}, CODING_WINCIM, "/tmp/b", false},
    {"folder kept exactly as typed", {"-dMy Dl/Sub\\ ;$(x)"}, CODING_WINCIM, "My Dl/Sub\\ ;$(x)", false},
    {"folder with a trailing slash kept", {"-d/tmp/dl/"}, CODING_WINCIM, "/tmp/dl/", false},
    {"long folder held whole", {"-d" + std::string(120, 'p')}, CODING_WINCIM, std::string(120, 'p'), false},
    {"folder then coding", {"-d/x", "d"}, CODING_DOSCIM, "/x", false},
};

INSTANTIATE_TEST_SUITE_P(Table, ArgumentTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ArgsCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
}  // namespace kestrune
