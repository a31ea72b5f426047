// Folders and files that the file system's own flags lock (chattr +i, +a):
// entries of an append-only folder can be made but never renamed or
// removed, so every run there would leave its hidden files behind. The
// folder check tells such a folder before it makes any probe, and tells a
// folder that refuses the probe's rename or removal by the step refused.
#include "platform/folder_probe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/temp_folder.h"
#include "support/fault_env.h"
#include "support/file_flags.h"

namespace kestrune::platform_test {
namespace {

using test_support::APPEND_ONLY_FLAG;
using test_support::change_flags;
using test_support::IMMUTABLE_FLAG;

// A test folder whose flags are dropped again before it goes.
class LockedEntries : public InTempFolder {
 protected:
  void SetUp() override {
    InTempFolder::SetUp();
    if (const std::string& why = test_support::why_no_file_flags(); !why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override {
    test_support::unlock_tree(folder());
    InTempFolder::TearDown();
  }
  void lock(const std::string& path, int flag) { ASSERT_EQ(change_flags(path, flag, 0), "") << path; }
};

EntryFlags flags_of(const std::string& path) {
  EntryFlags flags;
  flags.immutable = flags.append_only = true;  // overwritten by the call
  const Status s = Env::posix().entry_flags(path, &flags);
  EXPECT_TRUE(s.ok()) << path << ": " << s.message();
  return flags;
}

TEST_F(LockedEntries, TheFlagsOfFilesAndFoldersAreReadAndNothingElseIsOpened) {
  write_file("plain", "p");
  write_file("immutable", "i");
  write_file("append", "a");
  make_folder("folder");
  make_symlink("immutable", "link");
  make_fifo("fifo");  // opened, it would block
  lock("immutable", IMMUTABLE_FLAG);
  lock("append", APPEND_ONLY_FLAG);
  lock("folder", APPEND_ONLY_FLAG);
  const struct {
    const char* path;
    bool immutable, append_only;
  } cases[] = {
      {"plain", false, false},  {"immutable", true, false}, {"append", false, true},
      {"folder", false, true},  {"link", false, false},     {"fifo", false, false},
  };
  for (const auto& c : cases) {
    const EntryFlags f = flags_of(c.path);
    EXPECT_EQ(f.immutable, c.immutable) << c.path;
    EXPECT_EQ(f.append_only, c.append_only) << c.path;
  }
  EXPECT_EQ(locked_reason(flags_of("immutable")), "it is immutable (chattr +i)");
  EXPECT_EQ(locked_reason(flags_of("append")), "it is append-only (chattr +a)");
  EXPECT_EQ(locked_reason(flags_of("plain")), "");
}

// The probe of an append-only folder could never be removed again: the
// folder is refused with no file made in it.
TEST_F(LockedEntries, ALockedFolderIsRefusedBeforeAnyProbeIsMadeInIt) {
  make_folder("append");
  make_folder("immutable");
  write_file("append/A.PLX", "a");
  lock("append", APPEND_ONLY_FLAG);
  lock("immutable", IMMUTABLE_FLAG);
  const struct {
    const char* dir;
    const char* reason;
  } cases[] = {
      {"append", "it is append-only (chattr +a): files can be made in it but not renamed or removed"},
      {"immutable", "it is immutable (chattr +i): no file in it can be made, renamed or removed"},
  };
  for (const auto& c : cases) {
    const Status s = check_folder_flags(Env::posix(), c.dir);
    EXPECT_FALSE(s.ok()) << c.dir;
    EXPECT_EQ(s.message(), c.reason);
  }
  EXPECT_EQ(tree("."), (std::vector<std::string>{"append", "append/A.PLX", "immutable"}));
}

using ProbeSteps = InTempFolder;

// Where the attributes tell nothing, the probe's own steps do.
TEST_F(ProbeSteps, ARefusedRenameOrRemovalIsToldByItsStep) {
  const struct {
    const char* what;
    FaultOp op;
    const char* reason;
    std::vector<std::string> left;
  } cases[] = {
      {"rename refused", FaultOp::RENAME_NEW, "a file made in it cannot be renamed: Operation not permitted", {}},
      {"removal refused", FaultOp::REMOVE, "a file made in it cannot be removed: Operation not permitted",
       {".kestrune-probe-test.renamed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(".kestrune-probe-test", "");
    FaultEnv env;
    env.inject({.op = c.op, .err = EPERM});
    const Status s = rename_and_remove_probe(env, ".kestrune-probe-test");
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.message(), c.reason);
    EXPECT_EQ(tree("."), c.left);
    for (const std::string& name : c.left) std::remove(name.c_str());
  }
}

// The check comes before the folder lock: a run that holds the lock may
// sweep the probe away as a leftover, which shows that entries can be
// removed here.
TEST_F(ProbeSteps, AProbeSweptAwayByAnotherRunPasses) {
  write_file(".kestrune-probe-test", "");
  FaultEnv env;
  env.set_hook([](FaultOp op, const std::string&) {
    if (op == FaultOp::RENAME_NEW) std::remove(".kestrune-probe-test");
  });
  const Status s = rename_and_remove_probe(env, ".kestrune-probe-test");
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(tree("."), std::vector<std::string>{});
}

TEST_F(ProbeSteps, FolderFlagsThatCannotBeReadLeaveTheVerdictToTheProbe) {
  FaultEnv env;
  env.inject({.op = FaultOp::ENTRY_FLAGS, .err = EACCES});
  EXPECT_TRUE(check_folder_flags(env, ".").ok());
  EXPECT_EQ(env.count(FaultOp::ENTRY_FLAGS), 1);
}

}  // namespace
}  // namespace kestrune::platform_test
