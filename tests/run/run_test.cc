// The run sequence: the texts, the exit codes, what a help request and a
// folder that cannot keep the done-mark leave alone, and the phase order.
#include "run/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/interrupt.h"
#include "convert/block_loop.h"
#include "run/scratch_folder.h"
#include "support/fault_env.h"
#include "support/fixture.h"
#include "support/marks_on_disk.h"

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
    if (o != FaultOp::PRINT && o != FaultOp::WRITE_ERROR) n += env.count(o);
  }
  return n;
}

// What the conversion of message prints.
std::string console_of(const std::string& message) {
  return convert_message(fixture::as_bytes(message), Settings{}).console;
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

// Not even a look at a file: the help and version words and a refused
// "--" word.
TEST_F(RunSequence, HelpVersionAndRefusedWordsMakeNoFileOperation) {
  put_file("A.PLX", fixture::plain_message("Hello.\r\n"));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  for (const Case& c : {Case{{"--help"}, EXIT_HELP}, Case{{"-h", "-d/nowhere"}, EXIT_HELP},
                        Case{{"--version"}, EXIT_DONE}, Case{{"-V"}, EXIT_DONE}, Case{{"d", "--all"}, EXIT_REFUSED}}) {
    SCOPED_TRACE(c.args[0]);
    FaultEnv env;
    EXPECT_EQ(run(env, c.args), c.exit_code);
    EXPECT_EQ(file_operations(env), 0);
  }
}

TEST_F(RunSequence, AFailureToldDuringTheRunEndsItWithExitCodeThreeAWarningDoesNot) {
  put_file("A.PLX", fixture::plain_message("Hello.\r\n"));
  std::filesystem::create_directory("B.PLX");  // passed over: a warning
  EXPECT_EQ(run_with({}), EXIT_DONE);
  EXPECT_EQ(env_.err(), "kestrune: B.PLX passed over: a folder, not a message file\n");
  put_file("C.PLX", fixture::plain_message("Hello again.\r\n"));
  env_.clear_console();
  env_.inject({.op = FaultOp::RENAME, .err = EIO, .path = "C.PLX"});
  EXPECT_EQ(run_with({}), EXIT_UNDONE);
  EXPECT_EQ(env_.err(),
            "kestrune: C.PLX left as it was: cannot replace it with its converted text: Input/output error\n"
            "kestrune: B.PLX passed over: a folder, not a message file\n");
  EXPECT_EQ(env_.out(), cat({kOpening, kTitle, "\nConverting C.PLX ", fixture::echo_of(fixture::plain_preamble()),
                             kFinish}));
  // The next run, with nothing left undone, counts its own failures alone.
  put_file("C.PLX", fixture::plain_message("Hello again.\r\n"));
  EXPECT_EQ(run_with({}), EXIT_DONE);
}

TEST_F(RunSequence, AFolderThatCannotKeepTheMarkIsRefusedBeforeAnyFileIsTouched) {
  put_file("A.PLX", fixture::plain_message("Hello.\r\n"));
  put_file("kestrune.tmp", "left over");
  // The check's probe file cannot be made here.
  env_.inject({.op = FaultOp::CREATE_NEW, .err = ENOTSUP, .path = ".kestrune-index-*"});
  EXPECT_EQ(run_with({}), EXIT_NO_MARKS);
  EXPECT_EQ(env_.out(), cat({kOpening, kTitle}));
  EXPECT_EQ(env_.err(),
            "kestrune: cannot keep the done-mark of messages here (cannot make a probe file: Operation not "
            "supported); nothing was converted\n");
  // The check's own calls alone: the look at the folder's flags, the
  // probe's creation, and the look whether its name was taken.
  EXPECT_EQ(env_.count(FaultOp::ENTRY_FLAGS), 1);
  EXPECT_EQ(env_.count(FaultOp::CREATE_NEW), 1);
  EXPECT_EQ(file_operations(env_),
            env_.count(FaultOp::ENTRY_FLAGS) + env_.count(FaultOp::CREATE_NEW) + env_.count(FaultOp::KIND));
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


TEST_F(RunSequence, ARunFindingTheFolderTakenSaysItWaitsAndThenRuns) {
  const std::string a = fixture::plain_message("Hello.\r\n");
  put_file("A.PLX", a);
  // Another run holds the folder; when this one waits, it gets it.
  env_.inject({.op = FaultOp::LOCK_FOLDER, .times = 0, .pretend = true, .path = "."});
  EXPECT_EQ(run_with({}), EXIT_DONE);
  EXPECT_EQ(env_.err(), "kestrune: waiting: another run of kestrune is working in this folder\n");
  EXPECT_EQ(env_.out(), cat({kOpening, kTitle, "\nConverting A.PLX ", console_of(a), kFinish}));
  EXPECT_FALSE(marks_on_disk::archive_set("A.PLX"));
}

TEST_F(RunSequence, AFolderThatCannotBeLockedIsRefusedAndNoMessageIsTouched) {
  const std::string a = fixture::plain_message("Hello.\r\n");
  put_file("A.PLX", a);
  env_.inject({.op = FaultOp::LOCK_FOLDER, .err = ENOLCK, .path = "."});
  EXPECT_EQ(run_with({}), EXIT_REFUSED);
  EXPECT_EQ(env_.err(),
            "kestrune: cannot lock this folder against another run (No locks available); nothing was converted\n");
  EXPECT_EQ(env_.out(), cat({kOpening, kTitle}));
  EXPECT_EQ(file_bytes("A.PLX"), a);
  EXPECT_TRUE(marks_on_disk::archive_set("A.PLX"));
}

// -d naming the current folder would move every decoded file onto itself
// and delete it.
TEST_F(RunSequence, ADownloadFolderThatIsTheCurrentFolderIsRefusedBeforeAnyFileIsTouched) {
  const std::string a = fixture::plain_message("Hello.\r\n");
  put_file("A.PLX", a);
  put_file("A.TXT", "the user's own file");
  put_file("kestrune.tmp", "left over");
  std::filesystem::create_directory_symlink(folder_.path(), "here");
  const std::string absolute = folder_.path();
  for (const std::string& dir : {std::string("."), std::string("./"), absolute, absolute + "/here", std::string("here")}) {
    SCOPED_TRACE(dir);
    FaultEnv env;
    EXPECT_EQ(run(env, std::vector<std::string>{"-d" + dir}), EXIT_REFUSED);
    EXPECT_EQ(env.err(), "kestrune: download folder " + dir + " refused: it is the current folder; nothing was done\n");
    EXPECT_EQ(env.out(), cat({kOpening, kTitle}));
    EXPECT_EQ(file_operations(env), env.count(FaultOp::STAMP));
  }
  EXPECT_EQ(file_bytes("A.PLX"), a);
  EXPECT_EQ(file_bytes("A.TXT"), "the user's own file");
  EXPECT_EQ(file_bytes("kestrune.tmp"), "left over");
}

TEST_F(RunSequence, WhatStoppedRunsLeftIsRemovedFromBothFoldersAndNothingElse) {
  std::filesystem::create_directory("dl");
  put_file(".kestrune-copy-abcd1234", "half a message");
  std::filesystem::create_directories(".kestrune-decode-q1w2e3/out");
  put_file(".kestrune-decode-q1w2e3/out/photo.gif", "half a photo");
  put_file("dl/.kestrune-copy-efgh5678", "half a moved file");
  put_file(".kestrune.index", "the done-marks");
  put_file("dl/.hidden", "the user's");
  EXPECT_EQ(run_with({"-ddl"}), EXIT_DONE);
  // The index is kept, though its bytes are no index the run can read.
  EXPECT_EQ(env_.err(), "kestrune: .kestrune.index cannot be read (it is damaged); it counts as empty\n");
  std::vector<std::string> here, there;
  for (const auto& e : std::filesystem::directory_iterator(".")) here.push_back(e.path().filename().string());
  for (const auto& e : std::filesystem::directory_iterator("dl")) there.push_back(e.path().filename().string());
  std::sort(here.begin(), here.end());
  std::sort(there.begin(), there.end());
  EXPECT_EQ(here, (std::vector<std::string>{".kestrune.index", "dl", "mlog"}));
  EXPECT_EQ(there, std::vector<std::string>{".hidden"});
}

TEST_F(RunSequence, ADownloadFolderThatCannotKeepMarksIsNotFetchedFromButStillReceivesTheMove) {
  std::filesystem::create_directory("dl");
  put_file("dl/NONAME.1", "begin 644 x\n");
  put_file("A.TXT", "a new file here");
  // The check before the run passes; the one under the folder's lock fails.
  // (Its probe file is the second index temporary made in dl.)
  env_.inject({.op = FaultOp::CREATE_NEW, .nth = 2, .err = ENOTSUP, .path = "dl/.kestrune-index-*"});
  EXPECT_EQ(run_with({"-ddl"}), EXIT_UNDONE);
  EXPECT_EQ(env_.err(),
            "kestrune: download folder dl not fetched from: it cannot keep the done-mark of fetched files "
            "(cannot make a probe file: Operation not supported)\n");
  EXPECT_EQ(env_.count(FaultOp::RUN_PROCESS), 0);
  EXPECT_EQ(file_bytes("dl/NONAME.1"), "begin 644 x\n");
  EXPECT_TRUE(marks_on_disk::archive_set("dl/NONAME.1"));
  EXPECT_FALSE(std::filesystem::exists("NONAME.1"));
  EXPECT_EQ(file_bytes("dl/A.TXT"), "a new file here");
  EXPECT_FALSE(std::filesystem::exists("A.TXT"));
}

// The folder is there when the run checks it, gone when phase 2 locks it.
TEST_F(RunSequence, ADownloadFolderGoneBeforeItsLockIsSaidOnceAndNothingIsMoved) {
  std::filesystem::create_directory("gone");
  put_file("A.TXT", "a new file here");
  env_.inject({.op = FaultOp::LOCK_FOLDER, .err = ENOENT, .path = "gone"});
  EXPECT_EQ(run_with({"-dgone"}), EXIT_UNDONE);
  EXPECT_EQ(env_.err(), "kestrune: download folder gone not used: No such file or directory\n");
  EXPECT_EQ(file_bytes("A.TXT"), "a new file here");
  EXPECT_FALSE(std::filesystem::exists("kestrune.tmp"));
  EXPECT_EQ(env_.out(), cat({kOpening, kTitle, kFinish}));
}

// A stop signal that comes while a message's converted copy is being
// marked: that message is still written back, and the run ends before the
// next message.
TEST_F(RunSequence, AStopSignalEndsTheRunAfterTheWriteBackInHand) {
  install_stop_signals();
  const std::string a = fixture::plain_message("First.\r\n");
  const std::string b = fixture::plain_message("Second.\r\n");
  put_file("A.PLX", a);
  put_file("B.PLX", b);
  env_.set_hook([](FaultOp op, const std::string& path) {
    // The mark's first step, the look at the copy it names.
    if (op == FaultOp::STAMP && path.starts_with(".kestrune-copy-")) std::raise(SIGTERM);
  });
  EXPECT_EQ(run_with({}), EXIT_SIGNAL_BASE + SIGTERM);
  env_.set_hook(nullptr);
  EXPECT_TRUE(interrupted());
  EXPECT_EQ(env_.err(), "kestrune: run stopped by SIGTERM: what is not done yet is left for the next run\n");
  EXPECT_EQ(env_.out(), cat({kOpening, kTitle, "\nConverting A.PLX ", console_of(a)}));
  EXPECT_FALSE(marks_on_disk::archive_set("A.PLX"));
  EXPECT_EQ(file_bytes("B.PLX"), b);
  EXPECT_TRUE(marks_on_disk::archive_set("B.PLX"));
  EXPECT_FALSE(std::filesystem::exists("kestrune.tmp"));
  for (const auto& e : std::filesystem::directory_iterator("."))  // no copy left behind
    EXPECT_FALSE(e.path().filename().string().starts_with(".kestrune-copy-")) << e.path();
}

}  // namespace
}  // namespace kestrune
