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

// One row of the table. The text in what labels the row in failure output and also becomes its
// test name, so it must stay unique once punctuation and spaces have turned into underscores.
struct ArgsCase {
  const char* what;
  std::vector<std::string> args;
  Coding coding;
  std::string download_dir;
  bool help;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ArgsCase. Without it a failure would print the row as raw bytes.
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.what; }

class ArgumentTable : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ArgumentTable, SettingsFollowTheTable) {
  const ArgsCase& c = GetParam();
  const Args a = parse_args(c.args);
  EXPECT_EQ(a.settings.coding, c.coding);
  EXPECT_EQ(a.settings.download_dir, c.download_dir);
  EXPECT_EQ(a.help, c.help);
}

// With no arguments the result is CODING_WINCIM, no folder and no help. A row meant to show that a
// word leaves the coding alone therefore puts d first: in {"d", "-w"} the DOSCIM result proves
// that -w was not taken as w, while -w alone would give WINCIM either way. The last setting of a
// kind wins even when it is empty, so {"-dC:\\DL", "-d"} ends with no folder. Asking for help does
// not stop the other arguments from being read.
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

// GoogleTest accepts only letters, digits and underscores in these names, and no duplicates. "d
// then w" becomes d_then_w, and "-x" becomes _x, still distinct from the row "x".
INSTANTIATE_TEST_SUITE_P(Table, ArgumentTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ArgsCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// The whole words --help, -h, --version and -V; any other "--" word is
// refused; near misses keep the meaning the table gives them.
struct WordCase {
  std::vector<std::string> args;
  bool help;
  bool version;
  // The first refused word, or "" when there is none. Unlike the settings, a later one does not
  // replace it: {"--dos", "--x"} gives --dos.
  std::string refused;
  Coding coding;
};

// Case and length both matter: -V asks for the version but -v does not, and -hx is not -h. A
// refusal does not undo the rest, so {"d", "--"} still selects DOSCIM. In -d--x the dashes come
// after -d, so the word is not refused.
TEST(LinuxWords, OnlyTheWholeWordsAreTakenAndOtherDoubleDashWordsAreRefused) {
  const WordCase cases[] = {
      {{"--help"}, true, false, "", CODING_WINCIM},
      {{"-h"}, true, false, "", CODING_WINCIM},
      {{"--version"}, false, true, "", CODING_WINCIM},
      {{"-V"}, false, true, "", CODING_WINCIM},
      {{"-hx"}, false, false, "", CODING_WINCIM},
      {{"-help"}, false, false, "", CODING_WINCIM},
      {{"-v"}, false, false, "", CODING_WINCIM},
      {{"help"}, false, false, "", CODING_WINCIM},
      {{"--dos", "--x"}, false, false, "--dos", CODING_WINCIM},
      {{"d", "--"}, false, false, "--", CODING_DOSCIM},
      {{"-d--x"}, false, false, "", CODING_WINCIM},
  };
  for (const WordCase& c : cases) {
    // Needs a first argument in every row; an empty list would be read out of bounds here.
    SCOPED_TRACE(c.args[0]);
    const Args a = parse_args(c.args);
    EXPECT_EQ(a.help, c.help);
    EXPECT_EQ(a.version, c.version);
    EXPECT_EQ(a.refused, c.refused);
    EXPECT_EQ(a.settings.coding, c.coding);
  }
}

// The warning is advice and changes no setting: the path after a bare -d is not adopted as the
// folder, and a later -d/x still sets one. Whole lists are compared, so the rows with {} also
// prove that nothing is said.
TEST(LinuxWords, ABareDashDBeforeAPathIsWarnedAboutAndStillMeansNoFolder) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> warnings;
    std::string download_dir;
  };
  // The warning repeats the option in the case it was typed, -d or -D. A bare -d followed by d
  // draws none, since d is a coding word and not a path; nor does /y after -d/x, where the option
  // already carries its folder.
  const Case cases[] = {
      {{"-d", "/home/joe/dl"},
       {"-d /home/joe/dl: the download folder must follow -d in the same word, as in -d/home/joe/dl"},
       ""},
      {{"-D", "./dl", "-d/x"},
       {"-D ./dl: the download folder must follow -D in the same word, as in -D./dl"},
       "/x"},
      {{"-d", "d"}, {}, ""},
      {{"-d"}, {}, ""},
      {{"-d/x", "/y"}, {}, "/x"},
      // The next word is itself a download option: nothing to advise.
      {{"-d", "-D/some/dir"}, {}, "/some/dir"},
      {{"-D", "-d./dl"}, {}, "./dl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Args a = parse_args(c.args);
    EXPECT_EQ(a.warnings, c.warnings);
    EXPECT_EQ(a.settings.download_dir, c.download_dir);
  }
}

}  // namespace
}  // namespace kestrune
