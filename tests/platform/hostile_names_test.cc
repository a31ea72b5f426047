// File names that a shell would take apart reach the right file through
// every command, and run nothing: no file "pwned" ever appears.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fault_env.h"
#include "platform/commands/command.h"
#include "platform/env.h"
#include "platform/temp_folder.h"

namespace kestrune::platform_test {
namespace {

// The names serve as plain entries of the current folder, so none may hold a slash. They must also
// differ from one another and from mlog and kestrune.tmp, or the sorted listings below would not
// match. -rf.PLX and --help are there because a program could take them for options, however well
// they are quoted.
const std::vector<std::string> kHostileNames = {
    "a b.PLX",        "it's \"q\".PLX", "x;touch pwned.PLX", "a&b.PLX|cat", "$(touch pwned).PLX",
    "`touch pwned`.PLX", "-rf.PLX",     "--help",            ">mlog",       "*.PLX",
};

constexpr std::string_view kHelloUu = "begin 644 hello.txt\n&:&5L;&\\*\n`\nend\n";

// Judges the last path component alone, since the download folder has pwned inside its own name. A
// prefix is enough: a shell given x;touch pwned.PLX would create pwned.PLX.
bool nothing_pwned(const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    // Without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole name is taken.
    const std::string last = n.substr(n.rfind('/') + 1);
    if (last == "pwned" || last.starts_with("pwned")) return false;
  }
  return true;
}

using HostileNamesTest = InTempFolder;

TEST_F(HostileNamesTest, WriteBackMarkAndLogReachTheNamedFileOnly) {
  write_file("kestrune.tmp", "converted");
  FaultEnv env;
  std::string log;
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name);
    write_file(name, "old");
    EXPECT_TRUE(run_command(env, copy_back(TMP_FILE, name, false)));
    EXPECT_EQ(read_file(name), "converted");
    EXPECT_TRUE(run_command(env, attrib_clear(name)));
    EXPECT_FALSE(Env::posix().archive_set(name));
    EXPECT_TRUE(run_command(env, echo_log("Opening " + name + " for unpacking")));
    log += "Opening " + name + " for unpacking\n";
  }
  EXPECT_EQ(read_file("mlog"), log);
  EXPECT_EQ(env.err(), "");
  // The whole listing is compared, so a stray file made by a redirect or a substitution fails the
  // test whatever its name. The entry >mlog is a file of its own beside mlog.
  std::vector<std::string> expected = kHostileNames;
  expected.push_back(".kestrune.index");
  expected.push_back("kestrune.tmp");
  expected.push_back("mlog");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree("."), expected);
}

TEST_F(HostileNamesTest, CopiesToAndFetchesFromAFolderWithAHostileName) {
  const std::string dl = "dl $(touch pwned);&";
  make_folder(dl);
  FaultEnv env;
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name);
    write_file(name, "bytes of " + name);
    EXPECT_TRUE(run_command(env, copy_to_dir(name, dl)));
    EXPECT_EQ(read_file(dl + "/" + name), "bytes of " + name);
  }
  write_file(dl + "/noname.$(touch pwned)", "fetched 1");
  write_file(dl + "/noname.a b;c", "fetched 2");
  EXPECT_TRUE(run_command(env, xcopy_fetch(dl)));
  EXPECT_EQ(read_file("noname.$(touch pwned)"), "fetched 1");
  EXPECT_EQ(read_file("noname.a b;c"), "fetched 2");
  EXPECT_FALSE(Env::posix().archive_set(dl + "/noname.a b;c"));
  EXPECT_EQ(env.err(), "");
  const std::vector<std::string> all = tree(".");
  // dl, its files, the two fetched and their sources, and dl's index that
  // marks them fetched
  EXPECT_EQ(all.size(), 2 * kHostileNames.size() + 6);
  // The total, 26 for ten names, tells how many entries there are but not which, so their names
  // are looked at too.
  EXPECT_TRUE(nothing_pwned(all));
}

TEST_F(HostileNamesTest, DecodersGetTheNamedInputAndNothingRuns) {
  FaultEnv env;
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name);
    write_file(name, kHelloUu);
    CommandResult result;
    EXPECT_TRUE(run_command(env, uudecode_log(name), &result));
    // An ASSERT, because stored[0] below would be out of bounds on an empty list.
    ASSERT_EQ(result.stored.size(), 1u);
    EXPECT_EQ(read_file(result.stored[0].stored), "hello\n");
    // Takes the output away before the next name is decoded, and leaves just the inputs and mlog
    // for the final listing.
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
