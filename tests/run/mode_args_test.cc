// The command words beside the run: whole words only, so that no argument
// read by its first character changes meaning; after --undo every
// argument is a message name; two of them, or --undo alone, refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/args.h"

namespace kestrune {
namespace {

struct ModeCase {
  const char* what;
  std::vector<std::string> args;
  Mode mode;
  std::vector<std::string> undo_names;
  Coding coding;
  std::string download_dir;
  std::string mode_refused;
  std::string refused;
};

TEST(CommandWords, AreWholeWordsAndLeaveTheTableAsItWas) {
  const ModeCase cases[] = {
      {"none", {}, Mode::RUN, {}, CODING_WINCIM, "", "", ""},
      {"status", {"--status"}, Mode::STATUS, {}, CODING_WINCIM, "", "", ""},
      {"dry run with coding and folder", {"d", "--dry-run", "-d/dl"}, Mode::DRY_RUN, {}, CODING_DOSCIM, "/dl", "", ""},
      {"undo: every later word a name", {"--undo", "d.plx", "-dX", "?"}, Mode::UNDO, {"d.plx", "-dX", "?"},
       CODING_WINCIM, "", "", ""},
      {"undo after a coding", {"d", "--undo", "A.PLX"}, Mode::UNDO, {"A.PLX"}, CODING_DOSCIM, "", "", ""},
      {"undo without a name", {"--undo"}, Mode::UNDO, {}, CODING_WINCIM, "", "--undo needs the names of the messages to restore", ""},
      {"two words", {"--status", "--dry-run"}, Mode::STATUS, {}, CODING_WINCIM, "",
       "--status and --dry-run cannot be given together", ""},
      {"a word then undo", {"--dry-run", "--undo", "A.PLX"}, Mode::DRY_RUN, {"A.PLX"}, CODING_WINCIM, "",
       "--dry-run and --undo cannot be given together", ""},
      {"the same word twice", {"--status", "--status"}, Mode::STATUS, {}, CODING_WINCIM, "", "", ""},
      // Not the whole word: still refused as any other "--" word, and a
      // word beginning with "d" or "s" stays what the table says.
      {"a longer word", {"--dry-run-now"}, Mode::RUN, {}, CODING_WINCIM, "", "", "--dry-run-now"},
      {"a shorter word", {"--stat"}, Mode::RUN, {}, CODING_WINCIM, "", "", "--stat"},
      {"first characters", {"dry-run", "status", "undo"}, Mode::RUN, {}, CODING_DOSCIM, "", "", ""},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Args a = parse_args(c.args);
    EXPECT_EQ(a.mode, c.mode);
    EXPECT_EQ(a.undo_names, c.undo_names);
    EXPECT_EQ(a.settings.coding, c.coding);
    EXPECT_EQ(a.settings.download_dir, c.download_dir);
    EXPECT_EQ(a.mode_refused, c.mode_refused);
    EXPECT_EQ(a.refused, c.refused);
  }
}

}  // namespace
}  // namespace kestrune
