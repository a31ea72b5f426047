// File names that a shell would take apart reach the right file through
// every command, the write-back and the move, and run nothing: no file
// "pwned" ever appears.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command.h"
#include "commands/run_state.h"
#include "platform/env.h"
#include "platform/temp_folder.h"
#include "run/write_back.h"
#include "support/fault_env.h"
#include "support/fixture.h"
#include "support/marks_on_disk.h"

namespace kestrune::platform_test {
namespace {

// Each name fails in its own way if a command line is built without quoting: blanks and quotes
// split it, `;`, `&`, `|`, `$( )` and backticks run a second command, a leading dash reads as an
// option, `>mlog` redirects onto the log, and `*.PLX` matches its neighbours.
const std::vector<std::string> kHostileNames = {
    "a b.PLX",        "it's \"q\".PLX", "x;touch pwned.PLX", "a&b.PLX|cat", "$(touch pwned).PLX",
    "`touch pwned`.PLX", "-rf.PLX",     "--help",            ">mlog",       "*.PLX",
};

constexpr std::string_view kHelloUu = "begin 644 hello.txt\n&:&5L;&\\*\n`\nend\n";

// Takes paths as tree() lists them and looks at the last part alone; with no slash, rfind gives
// npos, and adding 1 wraps to 0, so the whole name is checked. The prefix test also catches
// `pwned.PLX`, which `x;touch pwned.PLX` would leave if run, while `$(touch pwned).PLX` itself
// passes because it starts with `$`.
bool nothing_pwned(const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    const std::string last = n.substr(n.rfind('/') + 1);
    if (last == "pwned" || last.starts_with("pwned")) return false;
  }
  return true;
}

using HostileNamesTest = InTempFolder;

TEST_F(HostileNamesTest, WriteBackMarkAndLogReachTheNamedFileOnly) {
  FaultEnv env;
  RunState run(env);
  std::string log;
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name);
    write_file(name, "old");
    {
      // The inner block ends the batch and the copy before the file is read back below.
      WriteBackBatch batch(run);
      ConvertedCopy copy(env, name);
      ASSERT_TRUE(copy.create().ok());
      ASSERT_TRUE(copy.append(fixture::as_bytes("converted")).ok());
      EXPECT_TRUE(batch.add(copy, true, "a.zip", std::nullopt));
    }
    EXPECT_EQ(read_file(name), "converted");
    EXPECT_TRUE(marks_on_disk::waiting(name, nullptr));
    EXPECT_TRUE(run_command(run, Attrib{.name = name}));
    EXPECT_FALSE(marks_on_disk::archive_set(name));
    EXPECT_TRUE(run_command(run, Echo{.text = "Opening " + name + " for unpacking", .to_log = true}));
    log += "Opening " + name + " for unpacking\n";
  }
  // The log must hold one line per name, in loop order, so a name that truncated or redirected
  // `mlog` shows up here.
  EXPECT_EQ(read_file("mlog"), log);
  EXPECT_EQ(env.err(), "");
  std::vector<std::string> expected = kHostileNames;
  expected.push_back(".kestrune.index");
  expected.push_back("mlog");
  std::sort(expected.begin(), expected.end());
  // An exact listing: a stray file fails it as surely as a missing one, so nothing_pwned is not
  // needed here.
  EXPECT_EQ(tree("."), expected);
}

TEST_F(HostileNamesTest, CopiesToAndFetchesFromAFolderWithAHostileName) {
  const std::string dl = "dl $(touch pwned);&";
  make_folder(dl);
  FaultEnv env;
  RunState run(env);
  FolderCopyBatch batch(env, run.report, dl);
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name);
    // The content carries the name, so a copy that landed under another file's name is noticed.
    write_file(name, "bytes of " + name);
    EXPECT_TRUE(batch.stage(name));
  }
  std::vector<std::string> placed;
  batch.finish(&placed);
  // Compared in order: files are reported placed in the order they were staged.
  EXPECT_EQ(placed, kHostileNames);
  for (const std::string& name : kHostileNames) EXPECT_EQ(read_file(dl + "/" + name), "bytes of " + name) << name;
  write_file(dl + "/noname.$(touch pwned)", "fetched 1");
  write_file(dl + "/noname.a b;c", "fetched 2");
  EXPECT_TRUE(run_command(run, Fetch{.dir = dl, .pattern = std::string(FETCH_PATTERN)}));
  EXPECT_EQ(read_file("noname.$(touch pwned)"), "fetched 1");
  EXPECT_EQ(read_file("noname.a b;c"), "fetched 2");
  EXPECT_FALSE(marks_on_disk::archive_set(dl + "/noname.a b;c"));
  EXPECT_EQ(env.err(), "");
  const std::vector<std::string> all = tree(".");
  // dl, its files, the two fetched and their sources, and dl's index that
  // marks them fetched
  EXPECT_EQ(all.size(), 2 * kHostileNames.size() + 6);
  EXPECT_TRUE(nothing_pwned(all));
}

TEST_F(HostileNamesTest, DecodersGetTheNamedInputAndNothingRuns) {
  FaultEnv env;
  RunState run(env);
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name);
    write_file(name, kHelloUu);
    CommandResult result;
    EXPECT_TRUE(run_command(run, Decode{.kind = DecoderKind::UUDECODE, .input = name, .to_log = true}, &result));
    // Stops the test here unless there is exactly one result, since the next lines index it.
    ASSERT_EQ(result.stored.size(), 1u);
    EXPECT_EQ(read_file(result.stored[0].stored), "hello\n");
    // Every round decodes the same text, so the output is removed to give the next name a clear
    // folder and to keep it out of the final listing.
    std::remove(result.stored[0].stored.c_str());
  }
  EXPECT_EQ(env.err(), "");
  std::vector<std::string> expected = kHostileNames;
  expected.push_back("mlog");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree("."), expected);
}

}  // namespace
}  // namespace kestrune::platform_test
