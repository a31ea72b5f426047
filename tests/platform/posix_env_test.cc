#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/interrupt.h"
#include "platform/temp_folder.h"

namespace kestrune::platform_test {
namespace {

Env& env() { return Env::posix(); }

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

using PosixFilesTest = InTempFolder;

TEST_F(PosixFilesTest, ReadsInFullBlocksUntilTheEnd) {
  write_file("f", std::string(10, 'x') + "tail");
  std::unique_ptr<SequentialFile> f;
  ASSERT_TRUE(env().open_read("f", &f).ok());
  std::uint8_t buf[10];
  std::size_t got = 0;
  ASSERT_TRUE(f->read(buf, &got).ok());
  EXPECT_EQ(got, 10u);
  ASSERT_TRUE(f->read(buf, &got).ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "tail");
  ASSERT_TRUE(f->read(buf, &got).ok());
  EXPECT_EQ(got, 0u);
}

// A failure keeps the system's text as its message, and besides it the
// errno it came from and what was being done to which file.
TEST_F(PosixFilesTest, AFailureCarriesItsErrnoAndWhatWasDoneToWhichFile) {
  write_file("target", "bytes");
  make_symlink("target", "link");
  make_fifo("fifo");
  make_folder("folder");
  std::unique_ptr<SequentialFile> in;
  std::unique_ptr<WritableFile> out;
  std::vector<std::string> names;
  struct Case {
    std::function<Status()> call;
    int code;
    const char* context;
    const char* message;
  };
  const Case cases[] = {
      {[&] { return env().open_read("link", &in); }, ELOOP, "open link", "a symbolic link stands there"},
      {[&] { return env().open_read("fifo", &in); }, 0, "open fifo", "not a regular file"},
      {[&] { return env().create_new("target", &out); }, EEXIST, "create target", "File exists"},
      {[&] { return env().rename("missing", "b"); }, ENOENT, "rename missing to b", "No such file or directory"},
      {[&] { return env().rename_new("target", "folder"); }, EEXIST, "rename target to folder", "File exists"},
      {[&] { return env().make_dir("folder"); }, EEXIST, "make the folder folder", "File exists"},
      {[&] { return env().list_dir("target", &names); }, ENOTDIR, "list target", "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    const Status s = c.call();
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(s.context(), c.context);
    EXPECT_EQ(s.message(), c.message);
  }
}

TEST_F(PosixFilesTest, OpenReadRefusesWhatIsNotARegularFile) {
  write_file("target", "secret");
  make_symlink("target", "link");
  make_fifo("fifo");  // opening it for reading would block without a writer
  make_folder("folder");
  struct Case {
    const char* path;
    const char* why;
  };
  for (const Case& c : {Case{"link", "a symbolic link stands there"}, Case{"fifo", "not a regular file"},
                        Case{"folder", "Is a directory"}, Case{"missing", "No such file or directory"}}) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<SequentialFile> f;
    const Status s = env().open_read(c.path, &f);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.message(), c.why);
  }
}

TEST_F(PosixFilesTest, CreateNewNeverReplacesAndNeverWritesThroughALink) {
  write_file("old", "old bytes");
  make_symlink("elsewhere", "dangling");
  std::unique_ptr<WritableFile> f;
  for (const char* path : {"old", "dangling"}) {
    SCOPED_TRACE(path);
    const Status s = env().create_new(path, &f);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.message(), "File exists");
  }
  EXPECT_EQ(read_file("old"), "old bytes");
  EXPECT_EQ(tree("."), (std::vector<std::string>{"dangling", "old"}));
}

// The one look that keep_all_of takes stands for the three: every mode is
// given, also the one a new file gets from the umask (whose chmod is left
// out), the user's attributes come along and the caller's own stay behind.
TEST_F(PosixFilesTest, KeepAllOfGivesTheModeAndAttributesOfTheFileAtPath) {
  const mode_t umask_was = ::umask(022);
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}, mode_t{0644}, mode_t{0666}}) {
    SCOPED_TRACE(mode);
    write_file("old", "old bytes");
    ASSERT_EQ(::chmod("old", mode), 0);
    ASSERT_EQ(::setxattr("old", "user.note", "keep me", 7, 0), 0);
    ASSERT_EQ(::setxattr("old", "user.own.mark", "stale", 5, 0), 0);
    std::unique_ptr<WritableFile> f;
    ASSERT_TRUE(env().create_new("new", &f).ok());
    WritableFile::KeepStep failed = WritableFile::KeepStep::XATTRS;
    const Status s = f->keep_all_of("old", "user.own.", &failed);
    EXPECT_TRUE(s.ok()) << s.message();
    ASSERT_TRUE(f->close().ok());
    struct stat st {};
    ASSERT_EQ(::lstat("new", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    char value[16] = {};
    EXPECT_EQ(::getxattr("new", "user.note", value, sizeof value), 7);
    EXPECT_EQ(std::string(value), "keep me");
    EXPECT_LT(::getxattr("new", "user.own.mark", value, sizeof value), 0);
    ASSERT_EQ(::unlink("new"), 0);
    ASSERT_EQ(::unlink("old"), 0);
  }
  ::umask(umask_was);
}

// Where no regular file stands at path nothing is given, as with each of
// the three alone.
TEST_F(PosixFilesTest, KeepAllOfLeavesTheFileAsItIsWhereNoRegularFileStands) {
  make_symlink("elsewhere", "link");
  std::unique_ptr<WritableFile> f;
  ASSERT_TRUE(env().create_new("new", &f).ok());
  struct stat before {};
  ASSERT_EQ(::lstat("new", &before), 0);
  WritableFile::KeepStep failed = WritableFile::KeepStep::XATTRS;
  for (const char* path : {"link", "missing"}) EXPECT_TRUE(f->keep_all_of(path, "user.own.", &failed).ok()) << path;
  ASSERT_TRUE(f->close().ok());
  struct stat after {};
  ASSERT_EQ(::lstat("new", &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

TEST_F(PosixFilesTest, OpenAppendAddsAtTheEndCreatesWhenMissingAndRefusesLinks) {
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<WritableFile> f;
    ASSERT_TRUE(env().open_append("log", &f).ok());
    ASSERT_TRUE(f->append(bytes_of("line\n")).ok());
    ASSERT_TRUE(f->close().ok());
  }
  EXPECT_EQ(read_file("log"), "line\nline\n");

  write_file("target", "keep");
  make_symlink("target", "link");
  make_fifo("fifo");
  std::unique_ptr<WritableFile> f;
  Status s = env().open_append("link", &f);
  EXPECT_EQ(s.message(), "a symbolic link stands there");
  s = env().open_append("fifo", &f);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(read_file("target"), "keep");
}

TEST_F(PosixFilesTest, RemoveTakesFilesAndLinksNeverTheirTargetsAndMissingIsNoError) {
  write_file("target", "keep");
  make_symlink("target", "link");
  write_file("file", "x");
  EXPECT_TRUE(env().remove("link").ok());
  EXPECT_TRUE(env().remove("file").ok());
  EXPECT_TRUE(env().remove("missing").ok());
  EXPECT_EQ(tree("."), (std::vector<std::string>{"target"}));
  make_folder("folder");
  EXPECT_FALSE(env().remove("folder").ok());
}

TEST_F(PosixFilesTest, RenameReplacesALinkStandingAtTheDestination) {
  write_file("target", "keep");
  make_symlink("target", "dest");
  write_file("new", "new bytes");
  ASSERT_TRUE(env().rename("new", "dest").ok());
  EXPECT_EQ(env().kind("dest"), FileKind::REGULAR);
  EXPECT_EQ(read_file("dest"), "new bytes");
  EXPECT_EQ(read_file("target"), "keep");
}

TEST_F(PosixFilesTest, KindTellsWhatStandsWithoutFollowingLinks) {
  write_file("file", "x");
  make_folder("folder");
  make_symlink("folder", "link");
  make_fifo("fifo");
  struct Case {
    const char* path;
    FileKind kind;
  };
  for (const Case& c : {Case{"file", FileKind::REGULAR}, Case{"folder", FileKind::DIRECTORY},
                        Case{"link", FileKind::SYMLINK}, Case{"fifo", FileKind::OTHER},
                        Case{"missing", FileKind::MISSING}, Case{"file/below", FileKind::MISSING},
                        Case{"link/.", FileKind::DIRECTORY}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(env().kind(c.path), c.kind);
    // The look that gives the stamp and the change time tells the same.
    FileStamp st;
    std::int64_t changed = -1;
    const Status s = env().stamp_and_change(c.path, &st, &changed);
    EXPECT_EQ(st.kind, c.kind);
    EXPECT_EQ(s.ok(), c.kind != FileKind::MISSING);
    struct stat raw {};
    if (lstat(c.path, &raw) == 0) {
      EXPECT_EQ(changed, static_cast<std::int64_t>(raw.st_ctim.tv_sec) * 1'000'000'000 + raw.st_ctim.tv_nsec);
    }
  }
}

TEST_F(PosixFilesTest, FoldersAreMadeListedAndRemoved) {
  ASSERT_TRUE(env().make_dir("d").ok());
  write_file("d/b", "");
  write_file("d/.a", "");
  std::vector<std::string> names;
  ASSERT_TRUE(env().list_dir("d", &names).ok());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".a", "b"}));
  EXPECT_TRUE(env().sync_dir("d").ok());
  EXPECT_FALSE(env().remove_dir("d").ok());  // not empty
  std::remove("d/b");
  std::remove("d/.a");
  EXPECT_TRUE(env().remove_dir("d").ok());
  EXPECT_EQ(env().list_dir("d", &names).message(), "No such file or directory");
  EXPECT_FALSE(env().sync_dir("d").ok());
}

using PosixProcessTest = InTempFolder;

TEST_F(PosixProcessTest, ArgumentsReachTheProgramVerbatimAndItsOutputIsAppended) {
  write_file("out", "before\n");
  ProcessSpec proc;
  proc.argv = {"printf", "[%s]\\n", "a b", "$(touch pwned)", "; touch pwned2 &", "'\"", "-n"};
  proc.stdout_append = "out";
  int code = -1;
  ASSERT_TRUE(env().run_process(proc, &code).ok());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file("out"), "before\n[a b]\n[$(touch pwned)]\n[; touch pwned2 &]\n['\"]\n[-n]\n");
  EXPECT_EQ(tree("."), (std::vector<std::string>{"out"}));
}

TEST_F(PosixProcessTest, EnvironmentEntriesReplaceOrAddToTheInheritedOnes) {
  ::setenv("KESTRUNE_TEST_OLD", "inherited", 1);
  ProcessSpec proc;
  proc.argv = {"printenv", "KESTRUNE_TEST_OLD", "KESTRUNE_TEST_NEW"};
  proc.stdout_append = "out";
  proc.environment = {"KESTRUNE_TEST_OLD=replaced", "KESTRUNE_TEST_NEW=added"};
  int code = -1;
  ASSERT_TRUE(env().run_process(proc, &code).ok());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file("out"), "replaced\nadded\n");
  // This process's own environment is left as it was.
  EXPECT_STREQ(::getenv("KESTRUNE_TEST_OLD"), "inherited");
  ::unsetenv("KESTRUNE_TEST_OLD");
}

TEST_F(PosixProcessTest, RunsInTheFolderGivenWithNoInputAndReportsTheExitStatus) {
  make_folder("sub");
  write_file("sub/here", "in sub\n");
  ProcessSpec proc;
  proc.argv = {"cat", "here", "-"};  // "-": standard input, which is empty
  proc.cwd = folder() + "/sub";
  proc.stdout_append = folder() + "/out";
  int code = -1;
  ASSERT_TRUE(env().run_process(proc, &code).ok());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file("out"), "in sub\n");

  proc = ProcessSpec{};
  proc.argv = {"false"};
  ASSERT_TRUE(env().run_process(proc, &code).ok());
  EXPECT_EQ(code, 1);
}

TEST_F(PosixProcessTest, WhatCannotBeStartedFailsWithAClearReason) {
  struct Case {
    ProcessSpec proc;
    const char* why;
  };
  const Case cases[] = {
      {{{"kestrune-no-such-program"}, "", "", {}, "", 0}, "kestrune-no-such-program not found on PATH"},
      {{{"./missing"}, "", "", {}, "", 0}, "cannot start ./missing: No such file or directory"},
      // A step of the start-up that fails: the program does not run at
      // all, so "touch" makes nothing here.
      {{{"touch", "ran"}, "", "no-such-folder", {}, "", 0}, "cannot enter no-such-folder: No such file or directory"},
      {{{"touch", "ran"}, "no-such-folder/out", "", {}, "", 0},
       "cannot open no-such-folder/out: No such file or directory"},
      {{{"touch", "ran"}, "", "", {}, "no-such-folder/err", 0},
       "cannot open no-such-folder/err: No such file or directory"},
      {{{}, "", "", {}, "", 0}, "no program to run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    int code = 0;
    const Status s = env().run_process(c.proc, &code);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.message(), c.why);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(tree("."), std::vector<std::string>{});
  }
}

TEST_F(PosixProcessTest, StandardErrorGoesToItsOwnFileWhenAsked) {
  ProcessSpec proc;
  proc.argv = {"cat", "no-such-file"};
  proc.stdout_append = "out";
  proc.stderr_append = "err";
  int code = -1;
  ASSERT_TRUE(env().run_process(proc, &code).ok());
  EXPECT_EQ(code, 1);
  EXPECT_EQ(read_file("out"), "");
  EXPECT_EQ(read_file("err"), "cat: no-such-file: No such file or directory\n");
}

// A program that outruns its limit is killed with everything it started:
// the sleep that the script starts inherits the write end of a pipe that
// the test reads, so the read ends only when the sleep is gone too.
TEST_F(PosixProcessTest, AProgramPastItsTimeLimitIsKilledWithItsGroup) {
  write_file("never-ends", "#!/bin/sh\nsleep 600\necho not reached\n");
  ASSERT_EQ(::chmod("never-ends", 0700), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // not close-on-exec: the program inherits it
  ProcessSpec proc;
  proc.argv = {folder() + "/never-ends"};
  proc.time_limit_ms = 200;
  int code = -1;
  const Status s = env().run_process(proc, &code);
  ::close(fds[1]);
  char buf[64];
  const ssize_t n = ::read(fds[0], buf, sizeof buf);  // end of file once the group is gone
  ::close(fds[0]);
  EXPECT_EQ(s.message(), folder() + "/never-ends did not end within 1 second and was stopped");
  EXPECT_EQ(code, -1);
  EXPECT_EQ(n, 0);
}

// The signal set of a line "Name:\tHEX" of /proc/PID/status, as the
// signal numbers in it.
std::vector<int> signals_of(const std::string& status, const std::string& name) {
  const std::size_t at = status.find(name + ":\t");
  if (at == std::string::npos) return {};
  const unsigned long long mask = std::stoull(status.substr(at + name.size() + 2, 16), nullptr, 16);
  std::vector<int> sigs;
  for (int sig = 1; sig <= 64; ++sig)
    if ((mask >> (sig - 1)) & 1) sigs.push_back(sig);
  return sigs;
}

bool holds(const std::vector<int>& sigs, int sig) { return std::find(sigs.begin(), sigs.end(), sig) != sigs.end(); }

// This process's handling of the signals the test changes, put back when
// it ends.
class SavedSignals {
 public:
  SavedSignals() {
    sigprocmask(SIG_SETMASK, nullptr, &mask_);
    for (std::size_t i = 0; i < SIGS.size(); ++i) sigaction(SIGS[i], nullptr, &actions_[i]);
  }
  ~SavedSignals() {
    for (std::size_t i = 0; i < SIGS.size(); ++i) sigaction(SIGS[i], &actions_[i], nullptr);
    sigprocmask(SIG_SETMASK, &mask_, nullptr);
  }
  SavedSignals(const SavedSignals&) = delete;
  SavedSignals& operator=(const SavedSignals&) = delete;

 private:
  static constexpr std::array<int, 5> SIGS = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR2};
  sigset_t mask_;
  std::array<struct sigaction, SIGS.size()> actions_;
};

// A program starts with the signals this process handles or ignores for
// itself at their defaults and unblocked: else a Ctrl-C would not end a
// decoder, and one writing to a closed pipe would not be stopped. What the
// process did not change (a signal ignored by whoever started it) it
// inherits, as the system passes it on. Both ways of starting it: the
// program found on PATH here, and a PATH with a relative folder first,
// which the system's spawn searches.
TEST_F(PosixProcessTest, AProgramStartsWithTheSignalsThisProcessChangedAtTheirDefaults) {
  SavedSignals saved;
  install_stop_signals();
  signal(SIGUSR2, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGPIPE);
  sigaddset(&blocked, SIGUSR2);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  const std::string path = std::getenv("PATH");
  for (const std::string& searched : {path, "no-such-folder:" + path}) {
    SCOPED_TRACE("PATH=" + searched);
    ::setenv("PATH", searched.c_str(), 1);
    std::remove("status");
    ProcessSpec proc;
    proc.argv = {"cat", "/proc/self/status"};
    proc.stdout_append = "status";
    int code = -1;
    const Status s = env().run_process(proc, &code);
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(code, 0);
    const std::string status = read_file("status");
    const std::vector<int> ignored = signals_of(status, "SigIgn");
    const std::vector<int> masked = signals_of(status, "SigBlk");
    ASSERT_NE(status.find("SigIgn:\t"), std::string::npos);
    for (const int sig : CHANGED_SIGNALS) {
      SCOPED_TRACE(signal_name(sig));
      EXPECT_FALSE(holds(ignored, sig));
      EXPECT_FALSE(holds(masked, sig));
    }
    EXPECT_TRUE(holds(ignored, SIGUSR2));
    EXPECT_TRUE(holds(masked, SIGUSR2));
  }
}

// Standard output and standard error sent to one file, so that their
// order shows.
TEST_F(PosixProcessTest, AnErrorLineComesAfterAllTextPrintedBeforeIt) {
  std::fflush(stdout);
  const int saved_out = dup(1), saved_err = dup(2);
  const int fd = open("console", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, 1);
  dup2(fd, 2);
  env().print("progress ");
  env().write_error("kestrune: one error\n");
  env().print("more ");
  ProcessSpec proc;
  proc.argv = {"printf", "child\\n"};
  int code = -1;
  const Status s = env().run_process(proc, &code);
  env().print("end");
  std::fflush(stdout);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  close(fd);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(read_file("console"), "progress kestrune: one error\nmore child\nend");
}

}  // namespace
}  // namespace kestrune::platform_test
