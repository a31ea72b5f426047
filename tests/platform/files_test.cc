// The rename to a free name that the fetch, the move and the decoders put
// their files in place with: nothing that stands is ever replaced, a name
// taken between the look and the rename is passed over on the rename's own
// word, and "no free name" is one answer for every caller.
#include "platform/files.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/temp_folder.h"
#include "support/fault_env.h"

namespace kestrune::platform_test {
namespace {

using FreeNameRename = InTempFolder;

TEST_F(FreeNameRename, TakesTheFirstNameWhereNothingStandsAndReplacesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> links;  // each leads nowhere
    const char* placed;
  };
  const Case cases[] = {
      {"the name itself", {}, {}, "x"},
      {"past a file", {"x"}, {}, "x.1"},
      {"past two files", {"x", "x.1"}, {}, "x.2"},
      {"past a link that leads nowhere", {"x"}, {"x.1"}, "x.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : c.files) write_file(name, "kept " + name);
    for (const std::string& name : c.links) make_symlink("nowhere", name);
    write_file(".tmp", "new");
    FaultEnv env;
    std::string placed = "stale";
    ASSERT_TRUE(rename_to_free_name(env, ".tmp", "x", &placed).ok());
    EXPECT_EQ(placed, c.placed);
    EXPECT_EQ(read_file(c.placed), "new");
    for (const std::string& name : c.files) EXPECT_EQ(read_file(name), "kept " + name);
    EXPECT_EQ(env.count(FaultOp::RENAME_NEW), 1);
    for (const std::string& name : tree(".")) ASSERT_EQ(::unlink(name.c_str()), 0);
  }
}

// The rename's EEXIST says that the name was taken since it was looked at:
// the next name is tried at once, without a second look at the first.
TEST_F(FreeNameRename, ANameTakenBetweenTheLookAndTheRenameIsPassedOverOnTheRenamesWord) {
  write_file(".tmp", "new");
  FaultEnv env;
  env.inject({.op = FaultOp::RENAME_NEW, .err = EEXIST, .path = "x"});
  std::string placed;
  ASSERT_TRUE(rename_to_free_name(env, ".tmp", "x", &placed).ok());
  EXPECT_EQ(placed, "x.1");
  EXPECT_EQ(read_file("x.1"), "new");
  EXPECT_EQ(env.count(FaultOp::KIND), 2);  // x, then x.1
  EXPECT_EQ(env.count(FaultOp::RENAME_NEW), 2);
}

TEST_F(FreeNameRename, NoFreeNameAndAFailedRenameEachFailWithTheirOwnCodeAndLeaveTheFile) {
  struct Case {
    const char* what;
    int err;  // injected into the rename; 0: every name refused
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"no free name", 0, EEXIST, "no free name for x"},
      {"the rename failed", EACCES, EACCES, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(".tmp", "new");
    FaultEnv env;
    if (c.err != 0) env.inject({.op = FaultOp::RENAME_NEW, .err = c.err});
    std::string placed = "stale";
    const Status s =
        rename_to_free_name(env, ".tmp", "sub/x", &placed, [&](const std::string&) { return c.err == 0; });
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(s.message(), c.message);
    EXPECT_EQ(placed, "");
    EXPECT_EQ(env.count(FaultOp::RENAME_NEW), c.err == 0 ? 0 : 1);
    EXPECT_EQ(tree("."), std::vector<std::string>{".tmp"});
  }
}

// A fresh hidden name is made with one call a try: the creation's EEXIST
// says the name was taken and the next is tried; any other failure is the
// answer at once, with its code, and nothing looks at the name again.
using FreshName = InTempFolder;

TEST_F(FreshName, TheCreationsOwnCodeTellsATakenNameFromAFailure) {
  struct Case {
    const char* what;
    FaultOp op;
    bool folder;
    int err;
    int code;    // of the result
    int makes;   // creations tried
  };
  const Case cases[] = {
      {"a file, its first name taken", FaultOp::CREATE_NEW, false, EEXIST, 0, 2},
      {"a file refused", FaultOp::CREATE_NEW, false, EACCES, EACCES, 1},
      {"a folder, its first name taken", FaultOp::MAKE_DIR, true, EEXIST, 0, 2},
      {"a folder with no room", FaultOp::MAKE_DIR, true, ENOSPC, ENOSPC, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = c.what;  // a folder of its own for each case
    make_folder(dir);
    FaultEnv env;
    env.inject({.op = c.op, .err = c.err});
    std::string path;
    std::unique_ptr<WritableFile> file;
    const Status s = c.folder ? create_unique_folder(env, dir, ".kestrune-t-", &path)
                              : create_unique(env, dir, ".kestrune-t-", &path, &file);
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(s.ok(), c.code == 0);
    EXPECT_EQ(env.count(c.op), c.makes);
    EXPECT_EQ(env.count(FaultOp::KIND), 0);
    if (file) {
      ASSERT_TRUE(file->close().ok());
    }
    EXPECT_EQ(tree(dir).size(), c.code == 0 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace kestrune::platform_test
