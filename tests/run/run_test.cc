// The run sequence: the texts, the exit codes, what a help request and a
// folder that cannot keep the done-mark leave alone, and the phase order.
#include "run/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "run/scratch_folder.h"
#include "support/fault_env.h"
#include "support/fixture.h"

namespace kestrune {
namespace {

using scratch::file_bytes;
using scratch::put_file;
using scratch::ScratchFolder;

constexpr std::string_view kOpening = "\n\n\n\n\n\n\n\n";
constexpr std::string_view kUsage =
    "\n Usage: Kestrune [wincim]\n\n Kestrune will search automatically for new messages\n"
    " be sure to copy into \\CSERVE\\FCABINET\\BASKET.IN directory";
constexpr std::string_view kOptions =
    "\n\n options: d enables DOSCIM coding, otherwise WINCIM coding will be used\n\n\n\n\n";
constexpr std::string_view kTitle = "\nKestrune V1.6  INTERNET Header remover, MIME decoder for WINCIM/DOSCIM,";
constexpr std::string_view kFinish = "\n\n    Kestrune finished\n";

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s += p;
  return s;
}

// Every operation that looks at or changes a file.
int file_operations(const FaultEnv& env) {
  int n = 0;
  for (int op = 0; op < FAULT_OP_COUNT; ++op) {
    const FaultOp o = static_cast<FaultOp>(op);
    if (o != FaultOp::PRINT && o != FaultOp::PRINT_ERROR) n += env.count(o);
  }
  return n;
}

class RunSequence : public ::testing::Test {
 protected:
  int run_with(std::vector<std::string> args) { return run(env_, args); }
  ScratchFolder folder_;
  FaultEnv env_;
};

TEST_F(RunSequence, HelpRequestPrintsUsageAndTouchesNoFile) {
  put_file("A.PLX", fixture::plain_message("Hello.\r\n"));
  EXPECT_EQ(run_with({"w", "?"}), EXIT_HELP);
  EXPECT_EQ(env_.out(), cat({kOpening, kUsage, kOptions, kTitle}));
  EXPECT_EQ(env_.err(), "");
  EXPECT_EQ(file_operations(env_), 0);
}

TEST_F(RunSequence, AFolderThatCannotKeepTheMarkIsRefusedBeforeAnyFileIsTouched) {
  put_file("A.PLX", fixture::plain_message("Hello.\r\n"));
  put_file("kestrune.tmp", "left over");
  env_.inject({.op = FaultOp::CHECK_ARCHIVE_SUPPORT, .err = ENOTSUP, .path = ""});
  EXPECT_EQ(run_with({}), EXIT_NO_MARKS);
  EXPECT_EQ(env_.out(), cat({kOpening, kTitle}));
  EXPECT_EQ(env_.err(),
            "kestrune: cannot keep the done-mark of messages here (Operation not supported); "
            "nothing was converted\n");
  EXPECT_EQ(file_operations(env_), env_.count(FaultOp::CHECK_ARCHIVE_SUPPORT));
  EXPECT_EQ(file_bytes("kestrune.tmp"), "left over");
}

TEST_F(RunSequence, EmptyFolderShowsTheFrameAndDeletesTheTmpFile) {
  put_file("kestrune.tmp", "left over");
  EXPECT_EQ(run_with({}), EXIT_DONE);
  EXPECT_EQ(env_.out(), cat({kOpening, kTitle, kFinish}));
  EXPECT_EQ(env_.err(), "");
  EXPECT_FALSE(std::filesystem::exists("kestrune.tmp"));
}

TEST_F(RunSequence, TheTmpFileIsDeletedAfterTheFetchAndBeforeTheMove) {
  std::filesystem::create_directory("dl");
  put_file("A.PLX", fixture::plain_message("Hello.\r\n"));
  std::vector<std::string> order;  // "tmp" for the deletion, "dl" for a look into dl
  env_.set_hook([&](FaultOp op, const std::string& path) {
    if (op == FaultOp::REMOVE && path == "kestrune.tmp") order.push_back("tmp");
    if (op == FaultOp::LIST_DIR) order.push_back(path);
  });
  EXPECT_EQ(run_with({"-ddl"}), EXIT_DONE);
  env_.set_hook(nullptr);
  // The messages' search, the message's own deletion of a leftover, the
  // fetch's look into dl, the run's deletion, then the move's search.
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order.back(), ".");
  EXPECT_EQ(order[order.size() - 2], "tmp");
  const auto fetch = std::find(order.begin(), order.end(), "dl");
  EXPECT_LT(fetch - order.begin(), static_cast<std::ptrdiff_t>(order.size()) - 2);
  EXPECT_FALSE(std::filesystem::exists("dl/kestrune.tmp"));
  EXPECT_FALSE(std::filesystem::exists("kestrune.tmp"));
}

TEST_F(RunSequence, WithoutADownloadFolderNeitherExchangeStepRuns) {
  std::filesystem::create_directory("dl");
  put_file("dl/NONAME.1", "begin 644 x\n");
  std::vector<std::string> listed;
  env_.set_hook([&](FaultOp op, const std::string& path) {
    if (op == FaultOp::LIST_DIR) listed.push_back(path);
  });
  for (const char* bare : {"-d", "-D"}) {
    listed.clear();
    EXPECT_EQ(run_with({"-ddl", bare}), EXIT_DONE);
    // The look for leftovers of stopped runs, then the messages' search:
    // nothing in dl.
    EXPECT_EQ(listed, (std::vector<std::string>{".", "."})) << bare;
  }
  env_.set_hook(nullptr);
  EXPECT_FALSE(std::filesystem::exists("mlog"));
}

}  // namespace
}  // namespace kestrune
