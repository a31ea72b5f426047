// One run at a time per folder, and what stopped runs leave behind: the
// folder lock shuts out every other taker until it ends, and the sweep
// removes the hidden temporaries of earlier runs and nothing else.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/own_files.h"
#include "platform/env.h"
#include "platform/leftovers.h"
#include "platform/temp_folder.h"
#include "support/fault_env.h"

namespace kestrune::platform_test {
namespace {

using FolderLockTest = InTempFolder;

TEST_F(FolderLockTest, ALockedFolderIsRefusedToEveryOtherTakerUntilTheLockEnds) {
  Env& env = Env::posix();
  make_folder("dl");
  make_symlink("dl", "dl-link");
  std::unique_ptr<FolderLock> first;
  ASSERT_TRUE(env.lock_folder("dl", false, &first).ok());
  ASSERT_NE(first, nullptr);
  // Another taker, by the same path or through a link: the folder is taken.
  for (const char* path : {"dl", "dl-link", "dl/."}) {
    SCOPED_TRACE(path);
    std::unique_ptr<FolderLock> second;
    EXPECT_TRUE(env.lock_folder(path, false, &second).ok());
    EXPECT_EQ(second, nullptr);
  }
  // Another folder is free.
  std::unique_ptr<FolderLock> here;
  EXPECT_TRUE(env.lock_folder(".", false, &here).ok());
  EXPECT_NE(here, nullptr);
  first.reset();
  std::unique_ptr<FolderLock> after;
  EXPECT_TRUE(env.lock_folder("dl-link", true, &after).ok());
  EXPECT_NE(after, nullptr);
}

TEST_F(FolderLockTest, AFolderThatIsNotThereCannotBeLocked) {
  std::unique_ptr<FolderLock> lock;
  const Status s = Env::posix().lock_folder("missing", true, &lock);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "No such file or directory");
  EXPECT_EQ(lock, nullptr);
}

TEST_F(FolderLockTest, AStampFollowsALinkToAFolderOnlyThroughItsDot) {
  Env& env = Env::posix();
  make_folder("dl");
  make_symlink("dl", "dl-link");
  FileStamp folder, link, through;
  ASSERT_TRUE(env.stamp("dl", &folder).ok());
  ASSERT_TRUE(env.stamp("dl-link", &link).ok());
  ASSERT_TRUE(env.stamp("dl-link/.", &through).ok());
  EXPECT_FALSE(same_file(folder, link));
  EXPECT_TRUE(same_file(folder, through));
}

using LeftoversTest = InTempFolder;

TEST_F(LeftoversTest, TheHiddenTemporariesOfStoppedRunsGoAndNothingElse) {
  // As killed runs leave them: a half-made copy, a decoder's folder with
  // what it wrote (and a link out of it), a probe file.
  write_file(".kestrune-copy-a1b2c3d4", "half a message");
  make_folder(".kestrune-decode-x1y2z3");
  make_folder(".kestrune-decode-x1y2z3/out");
  make_folder(".kestrune-decode-x1y2z3/out/sub");
  write_file(".kestrune-decode-x1y2z3/out/sub/part.bin", "decoded half");
  make_symlink(folder() + "/keep", ".kestrune-decode-x1y2z3/out/link");
  write_file(".kestrune-probe-q9w8e7r6", "");
  write_file(".kestrune-index-5", "a half-written index");
  make_symlink(folder() + "/keep", ".kestrune-link");
  // What must stay: the program's own files, the user's, look-alikes.
  const std::vector<std::string> kept = {".hidden", ".kestrune",     ".kestrune.index", ".kestrunex", "A.PLX",
                                         "keep",    "kestrune-copy", "kestrune.mm",     "mlog"};
  for (const std::string& name : kept) write_file(name, "stays: " + name);
  FaultEnv env;
  remove_leftovers(env, ".", TEMP_PREFIX);
  EXPECT_EQ(tree("."), kept);
  for (const std::string& name : kept) EXPECT_EQ(read_file(name), "stays: " + name);
}

TEST_F(LeftoversTest, TheSweepOfAnotherFolderLooksThereAlone) {
  make_folder("dl");
  write_file("dl/.kestrune-copy-11111111", "half a file");
  write_file("dl/.kestrune.index", "an index");
  write_file(".kestrune-copy-22222222", "not in dl");
  FaultEnv env;
  remove_leftovers(env, "dl", TEMP_PREFIX);
  EXPECT_EQ(tree("dl"), std::vector<std::string>{".kestrune.index"});
  EXPECT_EQ(read_file(".kestrune-copy-22222222"), "not in dl");
}

}  // namespace
}  // namespace kestrune::platform_test
