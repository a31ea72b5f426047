/*
 * Runs the program's DOS-like commands through run_command and checks what they leave on disk, on
 * the console and in mlog. Commands are plain values: builders make them, render gives their text,
 * and run_command carries them out through an Env. Here that is mostly a FaultEnv, which counts
 * operations, makes chosen ones fail and calls a hook before them, so that a test can look at or
 * change the folder in the middle of a command. Results are then read back with Env::posix() or
 * direct system calls, independent of the env under test. Common to the copies is that a failure
 * before the final rename leaves the target as it was and no partial file behind.
 */
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fault_env.h"
#include "platform/commands/command.h"
#include "platform/env.h"
#include "platform/temp_folder.h"

namespace kestrune::platform_test {
namespace {

// lstat does not follow links, so a link counts as present even when it leads nowhere.
bool exists_here(const std::string& name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0;
}

// Comparing inode numbers before and after a command tells a file that was replaced from one
// rewritten in place, which equal contents cannot show.
ino_t inode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST(CommandRenderTest, BuildersGiveTheProgramsCommandLines) {
  struct Case {
    Command cmd;
    const char* line;
  };
  // The two fetch rows differ only in the trailing slash of the folder, and must give the same
  // line without a doubled slash.
  const Case cases[] = {
      {copy_back(TMP_FILE, "A.PLX", false), "copy kestrune.tmp A.PLX"},
      {copy_back(TMP_FILE, "A.PLX", true), "copy kestrune.tmp A.PLX"},
      {attrib_clear("A.PLX"), "attrib -a A.PLX"},
      {echo_log("Opening A.PLX for unpacking"), "echo Opening A.PLX for unpacking >>mlog"},
      {munpack_log(UNPACK_FILE), "munpack kestrune.mm >>mlog"},
      {uudecode_log(UNPACK_FILE), "uudecode -Y kestrune.mm >>mlog"},
      {uudecode_console("NONAME.1"), "uudecode -Y NONAME.1"},
      {xcopy_fetch("/home/u/dl"), "xcopy /Y /home/u/dl/noname.* /m >>mlog"},
      {xcopy_fetch("/home/u/dl/"), "xcopy /Y /home/u/dl/noname.* /m >>mlog"},
      {copy_to_dir("A.TXT", "/home/u/dl"), "copy /Y A.TXT /home/u/dl >>mlog"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.cmd), c.line);
  // The two copy lines above render alike whether or not the mark is wanted, so the flag can only
  // be checked on the command itself. The same goes for to_folder.
  EXPECT_TRUE(copy_back(TMP_FILE, "A.PLX", true).clear_archive);
  EXPECT_FALSE(copy_back(TMP_FILE, "A.PLX", false).clear_archive);
  EXPECT_TRUE(copy_to_dir("A.TXT", "dl").to_folder);
}

// ---- COPY ----

class CopyBackTest : public InTempFolder {
 protected:
  // The base set-up comes first because the files are written by relative name and belong in the
  // folder it prepares.
  void SetUp() override {
    InTempFolder::SetUp();
    write_file("kestrune.tmp", converted_);
    write_file("A.PLX", old_);
  }
  // Several read blocks long, so that the copy takes several appends.
  const std::string converted_ = std::string(200000, 'n') + "end";
  const std::string old_ = "old message bytes";
  FaultEnv env_;
};

TEST_F(CopyBackTest, ReplacesTheMessageWithTheTmpFilesBytesAsANewFile) {
  const ino_t before = inode_of("A.PLX");
  // The old message is marked done beforehand, so the attribute found set afterwards shows that
  // the new file did not take over the old mark.
  ASSERT_TRUE(Env::posix().clear_archive("A.PLX").ok());
  EXPECT_TRUE(run_command(env_, copy_back(TMP_FILE, "A.PLX", false)));
  EXPECT_EQ(read_file("A.PLX"), converted_);
  EXPECT_NE(inode_of("A.PLX"), before);
  EXPECT_TRUE(Env::posix().archive_set("A.PLX"));
  EXPECT_EQ(read_file("kestrune.tmp"), converted_);
  EXPECT_EQ(tree("."), (std::vector<std::string>{".kestrune.index", "A.PLX", "kestrune.tmp"}));
  EXPECT_EQ(env_.out(), "");
  EXPECT_EQ(env_.err(), "");
  // One flush for the new file's bytes and one for the folder: without the second, the rename
  // itself could be lost in a crash.
  EXPECT_EQ(env_.count(FaultOp::SYNC), 1);
  EXPECT_EQ(env_.count(FaultOp::SYNC_DIR), 1);
}

TEST_F(CopyBackTest, WithTheMarkTheMessageIsWrittenBackAndMarkedDoneInOneStep) {
  // Before every operation of the copy and of the folder index's update,
  // and after the last, the message holds its old bytes, still new, or all
  // of the converted ones, already marked: a stop anywhere leaves one of
  // the two. Read by another env, from the disk alone, which writes no
  // attribute itself.
  struct Case {
    const char* what;
    bool attributes;  // the file system keeps user extended attributes
  };
  // The same command runs in two worlds: one where the mark travels on the file as an attribute,
  // and one where that is refused and the folder index has to hold it.
  for (const Case& c : {Case{"with the attribute", true}, Case{"with the folder index alone", false}}) {
    SCOPED_TRACE(c.what);
    // The first round leaves a converted message and may leave an index; both are put back so that
    // the second round starts from the same state.
    write_file("A.PLX", old_);
    std::remove(".kestrune.index");
    FaultEnv env;
    FaultEnv observer;
    // An observer that could write attributes might bring a record up to date while looking, and
    // so hide or cause the very state it is meant to report.
    observer.inject({.op = FaultOp::WRITE_MARK_ATTR, .times = 0, .err = ENOTSUP});
    if (!c.attributes) env.inject({.op = FaultOp::WRITE_MARK_ATTR, .times = 0, .err = ENOTSUP});
    std::vector<std::string> wrong;
    auto look = [&](const std::string& when) {
      const std::string now = read_file("A.PLX");
      const bool set = observer.archive_set("A.PLX");
      // Two states are allowed: old bytes still new, or converted bytes marked done. Old bytes
      // marked done would never be converted; converted bytes still new would be converted a
      // second time.
      if (!((now == old_ && set) || (now == converted_ && !set))) wrong.push_back(when);
    };
    int ops = 0;
    // The look goes through the observer and direct reads, not through env, so it does not set off
    // this hook again.
    env.set_hook([&](FaultOp op, const std::string&) {
      ++ops;
      look("before op " + std::to_string(static_cast<int>(op)));
    });
    EXPECT_TRUE(run_command(env, copy_back(TMP_FILE, "A.PLX", true)));
    env.set_hook(nullptr);
    // The hook sees the folder only before an operation, so the state after the last one needs a
    // look of its own.
    look("after the copy");
    EXPECT_EQ(wrong, std::vector<std::string>{});
    // Guards against an empty success: had the hook hardly been called, the list of wrong states
    // would be empty too.
    EXPECT_GT(ops, 10);
    EXPECT_EQ(read_file("A.PLX"), converted_);
    EXPECT_EQ(mark_value("A.PLX").empty(), !c.attributes);
    // With the attribute, the index entry waits for the end of a search.
    EXPECT_EQ(exists_here(".kestrune.index"), !c.attributes);
    // Writes out the index entry that was still waiting in the round with attributes. After this
    // both rounds show the same files.
    env.save_marks();
    EXPECT_EQ(tree("."), (std::vector<std::string>{".kestrune.index", "A.PLX", "kestrune.tmp"}));
    std::remove(".kestrune.index");
    // With the index removed, a fresh env has only the attribute to go by: the message reads as
    // done in the first round and as new in the second.
    EXPECT_EQ(FaultEnv().archive_set("A.PLX"), !c.attributes);
    EXPECT_EQ(env.err(), "");
  }
}

// A message that only its owner may read must not become readable by
// everyone because it was rewritten.
TEST_F(CopyBackTest, TheReplacedMessageKeepsItsPermissions) {
  // Mode 0444 shows that the message need not be writable: it is replaced by a rename, which asks
  // for write permission on the folder instead.
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}}) {
    SCOPED_TRACE(mode);
    write_file("A.PLX", old_);
    ASSERT_EQ(::chmod("A.PLX", mode), 0);
    EXPECT_TRUE(run_command(env_, copy_back(TMP_FILE, "A.PLX", true)));
    struct stat st {};
    ASSERT_EQ(::lstat("A.PLX", &st), 0);
    // The mask takes in the set-user-ID, set-group-ID and sticky bits, so one of these turning up
    // would fail the test as well.
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(read_file("A.PLX"), converted_);
    EXPECT_FALSE(Env::posix().archive_set("A.PLX"));
    ASSERT_EQ(::chmod("A.PLX", 0644), 0);
  }
}

TEST_F(CopyBackTest, AFailedStepLeavesTheMessageAsItWasAndSaysWhyOnOneLine) {
  struct Case {
    Fault fault;
    const char* why;
  };
  // The faults cover the copy from opening the source to the rename. The third append and the
  // second read fail with part of the new file already written; the rename fails with it complete
  // and marked, yet the old message must still read as new.
  const Case cases[] = {
      {{.op = FaultOp::APPEND, .err = ENOSPC}, "No space left on device"},
      {{.op = FaultOp::APPEND, .nth = 3, .err = EFBIG}, "File too large"},
      {{.op = FaultOp::SYNC, .err = EIO}, "Input/output error"},
      {{.op = FaultOp::FILE_CLEAR_ARCHIVE, .err = ENOTSUP}, "Operation not supported"},
      {{.op = FaultOp::CLOSE, .err = EIO}, "Input/output error"},
      {{.op = FaultOp::RENAME, .err = EACCES}, "Permission denied"},
      {{.op = FaultOp::CREATE_NEW, .err = EROFS}, "Read-only file system"},
      {{.op = FaultOp::OPEN_READ, .err = ENOENT}, "No such file or directory"},
      {{.op = FaultOp::READ, .nth = 2, .err = EIO}, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FaultEnv env;
    env.inject(c.fault);
    EXPECT_FALSE(run_command(env, copy_back(TMP_FILE, "A.PLX", true)));
    // The whole of the error output is compared, so a second line about the same failure would
    // fail the test.
    EXPECT_EQ(env.err(), "kestrune: A.PLX left as it was: cannot replace it with its converted text: " + std::string(c.why) + "\n");
    EXPECT_EQ(read_file("A.PLX"), old_);
    EXPECT_TRUE(Env::posix().archive_set("A.PLX"));
    // The listing includes hidden names: neither the unfinished new file nor a folder index may
    // remain.
    EXPECT_EQ(tree("."), (std::vector<std::string>{"A.PLX", "kestrune.tmp"}));
  }
}

TEST_F(CopyBackTest, ADiskThatFillsUpMidwayLeavesTheMessageAsItWas) {
  // The converted text is 200003 bytes long, so about half of it fits before the disk is full.
  env_.set_disk_space(100000);
  EXPECT_FALSE(run_command(env_, copy_back(TMP_FILE, "A.PLX", true)));
  EXPECT_EQ(env_.err(), "kestrune: A.PLX left as it was: cannot replace it with its converted text: No space left on device\n");
  EXPECT_EQ(read_file("A.PLX"), old_);
  EXPECT_EQ(tree("."), (std::vector<std::string>{"A.PLX", "kestrune.tmp"}));
}

TEST_F(CopyBackTest, AFolderThatCannotBeFlushedFailsAfterTheCompleteReplacement) {
  // The folder is flushed after the rename, so this failure comes too late to keep the old
  // message. The command reports failure, but the message is converted and marked, and the error
  // line says "written" instead of "left as it was".
  env_.inject({.op = FaultOp::SYNC_DIR, .err = EIO});
  EXPECT_FALSE(run_command(env_, copy_back(TMP_FILE, "A.PLX", true)));
  EXPECT_EQ(env_.err(), "kestrune: A.PLX written, but its folder could not be flushed to disk: Input/output error\n");
  EXPECT_EQ(read_file("A.PLX"), converted_);
  EXPECT_FALSE(Env::posix().archive_set("A.PLX"));
}

// A rename puts the new file in place of the link itself. Opening the target for writing would
// follow the link and overwrite the file it leads to, and the mark could land there too.
TEST_F(CopyBackTest, ALinkStandingAtTheTargetIsReplacedNeverWrittenThrough) {
  std::remove("A.PLX");
  write_file("outside", "not to be touched");
  make_symlink("outside", "A.PLX");
  EXPECT_TRUE(run_command(env_, copy_back(TMP_FILE, "A.PLX", true)));
  EXPECT_EQ(Env::posix().kind("A.PLX"), FileKind::REGULAR);
  EXPECT_EQ(read_file("A.PLX"), converted_);
  EXPECT_EQ(read_file("outside"), "not to be touched");
  EXPECT_EQ(mark_value("outside"), "");
}

using CopyCommandTest = InTempFolder;

// The mail client appends to a message while it is being converted: the
// write-back must not replace the longer file, or the new text is gone.
TEST_F(CopyBackTest, AMessageChangedSinceItsConversionBeganIsLeftAsItIsAndNew) {
  FileStamp began;
  const struct {
    const char* change;
    // CREATE_NEW comes before any byte is copied and SYNC after all of them, so the two rows show
    // that a check made only at the start would not be enough.
    FaultOp before;  // the change is made just before this step
  } cases[] = {
      {"appended before the copy", FaultOp::CREATE_NEW},
      {"appended once the copy is complete, before the rename", FaultOp::SYNC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    write_file("A.PLX", old_);
    ASSERT_TRUE(Env::posix().stamp("A.PLX", &began).ok());
    bool appended = false;
    env_.set_hook([&](FaultOp op, const std::string&) {
      // The late line is added once only; without the flag, another operation of the same kind
      // would add it again and the expected text would no longer fit.
      if (op != c.before || appended) return;
      append_file("A.PLX", "a late line\r\n");
      appended = true;
    });
    // Both rounds share env_, and the error output is compared as a whole, so the first round's
    // line has to go.
    env_.clear_console();
    EXPECT_FALSE(run_command(env_, copy_back(TMP_FILE, "A.PLX", true, began)));
    // The hook holds references to this round's variables and must be taken off before they go out
    // of scope.
    env_.set_hook(nullptr);
    EXPECT_TRUE(appended);
    // The late line survives and the message still reads as new, so a later run can convert it
    // whole.
    EXPECT_EQ(read_file("A.PLX"), old_ + "a late line\r\n");
    EXPECT_TRUE(Env::posix().archive_set("A.PLX"));
    EXPECT_EQ(tree("."), (std::vector<std::string>{"A.PLX", "kestrune.tmp"}));
    EXPECT_EQ(env_.err(), "kestrune: A.PLX left as it was: another program changed it during its conversion\n");
  }
}

TEST_F(CopyBackTest, AMessageStillAsItWasIsReplacedAndTheResultDescribesTheNewFile) {
  FileStamp began;
  ASSERT_TRUE(Env::posix().stamp("A.PLX", &began).ok());
  CommandResult result;
  // The stamp taken beforehand describes the file that this copy replaces. Whoever wants to write
  // the message back again needs the stamp of the new file, which the result hands over.
  EXPECT_TRUE(run_command(env_, copy_back(TMP_FILE, "A.PLX", false, began), &result));
  FileStamp now;
  ASSERT_TRUE(Env::posix().stamp("A.PLX", &now).ok());
  EXPECT_EQ(result.copied_stamp, now);
  // So a second write-back over the file just written goes through.
  EXPECT_TRUE(run_command(env_, copy_back(TMP_FILE, "A.PLX", true, result.copied_stamp)));
  EXPECT_EQ(read_file("A.PLX"), converted_);
  EXPECT_FALSE(Env::posix().archive_set("A.PLX"));
  EXPECT_EQ(env_.err(), "");
}

// "(none)" keeps a missing attribute apart from one with an empty value. A value longer than the
// 256 bytes also reads as "(none)", since the call then fails.
std::string xattr_of(const std::string& path, const char* name) {
  char value[256];
  const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(n));
}

// When root converts another user's message, the user must still own it
// and keep what they set on it.
TEST_F(CopyBackTest, TheReplacedMessageKeepsItsOwnerGroupAndTheUsersAttributes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  // The ids are plain numbers and need no account on the machine; they only have to differ from
  // root's, so that a file created anew by root would show.
  constexpr uid_t OWNER = 4321;
  constexpr gid_t GROUP = 4322;
  ASSERT_EQ(::chown("A.PLX", OWNER, GROUP), 0);
  ASSERT_EQ(::chmod("A.PLX", 0640), 0);
  ASSERT_EQ(::setxattr("A.PLX", "user.note", "keep me", 7, 0), 0);
  // Planted beside user.note, so that copying the user's attributes has one to keep and one to
  // leave out.
  ASSERT_EQ(::setxattr("A.PLX", "user.kestrune.clear", "stale", 5, 0), 0);
  EXPECT_TRUE(run_command(env_, copy_back(TMP_FILE, "A.PLX", false)));
  struct stat st {};
  ASSERT_EQ(::lstat("A.PLX", &st), 0);
  EXPECT_EQ(st.st_uid, OWNER);
  EXPECT_EQ(st.st_gid, GROUP);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(xattr_of("A.PLX", "user.note"), "keep me");
  // The old file's done-mark described the old file: not carried over.
  EXPECT_EQ(xattr_of("A.PLX", "user.kestrune.clear"), "(none)");
  EXPECT_EQ(read_file("A.PLX"), converted_);
  EXPECT_EQ(env_.err(), "");
}

TEST_F(CopyCommandTest, ACopyOntoTheSourceItselfIsRefusedAndTheFileStays) {
  write_file("A.TXT", "text");
  make_symlink(".", "here");
  // "here" is a link to this same folder: the two paths differ as text but name one file, so
  // comparing names would not catch it.
  for (const char* dir : {".", "here"}) {
    SCOPED_TRACE(dir);
    FaultEnv env;
    EXPECT_FALSE(run_command(env, copy_to_dir("A.TXT", dir)));
    EXPECT_EQ(env.err(), "kestrune: A.TXT not copied: " + std::string(dir) + "/A.TXT is the same file\n");
    EXPECT_EQ(read_file("A.TXT"), "text");
  }
  // No A.TXT.1 either: the refusal comes before a free name is used for a second copy.
  EXPECT_EQ(tree("."), (std::vector<std::string>{"A.TXT", "here"}));
}

// A file that another program is still writing must not reach the
// download folder cut short.
TEST_F(CopyCommandTest, ASourceWrittenToWhileItIsCopiedIsNotCopied) {
  // Long enough to take more than one append, which the hook below relies on.
  write_file("A.TXT", std::string(300000, 'a'));
  make_folder("dl");
  FaultEnv env;
  int appends = 0;
  env.set_hook([&](FaultOp op, const std::string&) {
    // The count is compared before it goes up: the first append sees 0, the second sees 1 and
    // lengthens the source while it is being copied. Other operations do not count, as the left
    // side of && stops them.
    if (op == FaultOp::APPEND && appends++ == 1) append_file("A.TXT", "more");
  });
  EXPECT_FALSE(run_command(env, copy_to_dir("A.TXT", "dl")));
  env.set_hook(nullptr);
  EXPECT_EQ(env.err(), "kestrune: A.TXT not moved: it changed while it was copied\n");
  // The source keeps all its bytes, the late ones included, and the part already copied is gone
  // from the folder.
  EXPECT_EQ(read_file("A.TXT"), std::string(300000, 'a') + "more");
  EXPECT_EQ(tree("dl"), std::vector<std::string>{});
  // At rest, it is copied.
  EXPECT_TRUE(run_command(env, copy_to_dir("A.TXT", "dl")));
  EXPECT_EQ(read_file("dl/A.TXT"), std::string(300000, 'a') + "more");
}

TEST_F(CopyCommandTest, CopiesIntoARealFolderUnderTheSourcesName) {
  write_file("A.TXT", "text");
  make_folder("sub");
  FaultEnv env;
  // The destination is given without the to_folder flag; that it is an existing folder is enough
  // for the copy to go inside it as sub/A.TXT.
  EXPECT_TRUE(run_command(env, Copy{.src = "A.TXT", .dst = "sub"}));
  EXPECT_EQ(read_file("sub/A.TXT"), "text");
  EXPECT_EQ(env.err(), "");
}

TEST_F(CopyCommandTest, AMissingSourceFailsWithOneLine) {
  FaultEnv env;
  EXPECT_FALSE(run_command(env, Copy{.src = "none", .dst = "B"}));
  EXPECT_EQ(env.err(), "kestrune: none not copied to B: No such file or directory\n");
  EXPECT_EQ(tree("."), std::vector<std::string>{});
}

using CopyToFolderTest = InTempFolder;

TEST_F(CopyToFolderTest, ACompleteCopyInTheFolderUnderAFreeNameBesideASameNamedFile) {
  write_file("A.TXT", "attachment");
  make_folder("dl");
  write_file("dl/A.TXT", "older one");
  make_folder("real");
  // A link to a folder is accepted as a destination, unlike a link standing at the name of the
  // file to be written.
  make_symlink("real", "linked");
  FaultEnv env;
  CommandResult made;
  EXPECT_TRUE(run_command(env, copy_to_dir("A.TXT", "dl"), &made));
  // A.TXT is taken in dl, so the copy becomes A.TXT.1, and the result tells the caller the name
  // really used.
  EXPECT_EQ(made.copied, std::vector<std::string>{"dl/A.TXT.1"});
  EXPECT_TRUE(run_command(env, copy_to_dir("A.TXT", folder() + "/linked")));
  EXPECT_EQ(read_file("dl/A.TXT"), "older one");
  EXPECT_EQ(read_file("dl/A.TXT.1"), "attachment");
  EXPECT_EQ(read_file("real/A.TXT"), "attachment");
  EXPECT_EQ(read_file("A.TXT"), "attachment");
  EXPECT_TRUE(Env::posix().archive_set("dl/A.TXT.1"));
  EXPECT_EQ(tree("."), (std::vector<std::string>{"A.TXT", "dl", "dl/A.TXT", "dl/A.TXT.1", "linked", "real",
                                                 "real/A.TXT"}));
  EXPECT_EQ(env.err(), "");
  // Two copies were made, each with one flush of its file and one of the folder that received it.
  EXPECT_EQ(env.count(FaultOp::SYNC), 2);
  EXPECT_EQ(env.count(FaultOp::SYNC_DIR), 2);
}

TEST_F(CopyToFolderTest, AMissingFolderOrAFileInItsPlaceFailsAndCreatesNothing) {
  write_file("A.TXT", "attachment");
  write_file("plain", "a file, not a folder");
  struct Case {
    const char* dir;
    const char* err;
  };
  for (const Case& c : {Case{"dl", "kestrune: A.TXT not moved to dl: No such file or directory\n"},
                        Case{"plain", "kestrune: A.TXT not moved to plain: Not a directory\n"}}) {
    FaultEnv env;
    EXPECT_FALSE(run_command(env, copy_to_dir("A.TXT", c.dir)));
    EXPECT_EQ(env.err(), c.err);
  }
  // The file standing in the folder's place is neither overwritten nor replaced by a folder.
  EXPECT_EQ(read_file("plain"), "a file, not a folder");
  EXPECT_EQ(tree("."), (std::vector<std::string>{"A.TXT", "plain"}));
}

TEST_F(CopyToFolderTest, AFolderThatRefusesTheCopyOrFillsUpFails) {
  write_file("A.TXT", "attachment");
  make_folder("dl");
  struct Case {
    Fault fault;
    const char* why;
  };
  // The three faults strike before the copy exists, while it is filled and once it is complete; in
  // each case the folder must end up empty.
  for (const Case& c : {Case{{.op = FaultOp::CREATE_NEW, .err = EACCES}, "Permission denied"},
                        Case{{.op = FaultOp::APPEND, .err = ENOSPC}, "No space left on device"},
                        Case{{.op = FaultOp::SYNC, .err = EIO}, "Input/output error"}}) {
    FaultEnv env;
    env.inject(c.fault);
    EXPECT_FALSE(run_command(env, copy_to_dir("A.TXT", "dl")));
    EXPECT_EQ(env.err(), "kestrune: A.TXT not moved to dl: " + std::string(c.why) + "\n");
    EXPECT_EQ(tree("."), (std::vector<std::string>{"A.TXT", "dl"}));
  }
}

// ---- XCOPY ----

class XcopyFetchTest : public InTempFolder {
 protected:
  // Three files are due to be fetched: noname.1, NONAME.UUE and noname. The rest each have a
  // reason to be passed over: noname.2 is already marked, other.txt does not match, .noname.3 is
  // hidden and noname.4 is a link. The local noname.1 makes one copy look for a free name.
  void SetUp() override {
    InTempFolder::SetUp();
    make_folder("dl");
    write_file("dl/noname.1", "one");
    write_file("dl/NONAME.UUE", "two");
    write_file("dl/noname", "three");
    write_file("dl/noname.2", "fetched before");
    ASSERT_TRUE(Env::posix().clear_archive("dl/noname.2").ok());
    write_file("dl/other.txt", "not a match");
    write_file("dl/.noname.3", "hidden");
    make_symlink("noname.1", "dl/noname.4");
    write_file("noname.1", "an older copy here");
  }
};

TEST_F(XcopyFetchTest, CopiesTheNewMatchesInAsNewFilesAndMarksTheirSourcesFetched) {
  FaultEnv env;
  CommandResult made;
  EXPECT_TRUE(run_command(env, xcopy_fetch("dl"), &made));
  EXPECT_EQ(env.err(), "");
  // The file of the same name here is kept; its copy takes a free name.
  EXPECT_EQ(made.copied, (std::vector<std::string>{"NONAME.UUE", "noname", "noname.1.1"}));
  EXPECT_EQ(read_file("noname.1"), "an older copy here");
  EXPECT_EQ(read_file("noname.1.1"), "one");
  EXPECT_EQ(read_file("NONAME.UUE"), "two");
  EXPECT_EQ(read_file("noname"), "three");
  for (const char* copy : {"noname.1.1", "NONAME.UUE", "noname"}) {
    SCOPED_TRACE(copy);
    // The mark stays with the source and is not copied along: the fetched files read as new, ready
    // for the steps that follow.
    EXPECT_TRUE(Env::posix().archive_set(copy));
  }
  for (const char* source : {"noname.1", "NONAME.UUE", "noname"})
    EXPECT_FALSE(Env::posix().archive_set(std::string("dl/") + source)) << source;
  EXPECT_EQ(read_file("dl/noname.2"), "fetched before");
  EXPECT_EQ(tree("."), (std::vector<std::string>{"NONAME.UUE", "dl", "dl/.kestrune.index", "dl/.noname.3", "dl/NONAME.UUE", "dl/noname",
                                                 "dl/noname.1", "dl/noname.2", "dl/noname.4", "dl/other.txt",
                                                 "noname", "noname.1", "noname.1.1"}));

  // Fetched once: a second run copies nothing.
  write_file("noname.1.1", "decoded and changed since");
  EXPECT_TRUE(run_command(env, xcopy_fetch("dl"), &made));
  // The result object still held three names from the first run, so an empty list shows that each
  // run starts it afresh.
  EXPECT_EQ(made.copied, std::vector<std::string>{});
  EXPECT_EQ(read_file("noname.1.1"), "decoded and changed since");
}

TEST_F(XcopyFetchTest, AFileWhoseCopyFailsStaysNewTheOthersAreStillFetched) {
  FaultEnv env;
  // The path limits the fault to the copy of noname.1, whose own name is taken here; the other two
  // files go through.
  env.inject({.op = FaultOp::RENAME_NEW, .err = EACCES, .path = "noname.1.1"});
  EXPECT_FALSE(run_command(env, xcopy_fetch("dl")));
  EXPECT_EQ(env.err(), "kestrune: noname.1 not fetched from dl: Permission denied\n");
  EXPECT_EQ(read_file("noname.1"), "an older copy here");
  EXPECT_EQ(Env::posix().kind("noname.1.1"), FileKind::MISSING);
  // A source is marked only once its copy stands, so this one still reads as new and the next
  // fetch tries it again.
  EXPECT_TRUE(Env::posix().archive_set("dl/noname.1"));
  EXPECT_EQ(read_file("NONAME.UUE"), "two");
  EXPECT_FALSE(Env::posix().archive_set("dl/NONAME.UUE"));
}

TEST_F(XcopyFetchTest, WithoutMCopiesEveryMatchAndMarksNothing) {
  FaultEnv env;
  // Without only_new the mark on noname.2 does not count, and without keep_existing the local
  // noname.1 is overwritten. The "?" takes one byte, so noname.1 and noname.2 match while
  // NONAME.UUE, with three after the dot, does not.
  EXPECT_TRUE(run_command(env, Fetch{.dir = "dl", .pattern = "noname.?", .only_new = false, .keep_existing = false}));
  EXPECT_EQ(read_file("noname.1"), "one");
  EXPECT_EQ(read_file("noname.2"), "fetched before");
  EXPECT_TRUE(Env::posix().archive_set("dl/noname.1"));
  EXPECT_EQ(Env::posix().kind("NONAME.UUE"), FileKind::MISSING);
}

TEST_F(XcopyFetchTest, AMissingDownloadFolderFailsWithOneLine) {
  FaultEnv env;
  EXPECT_FALSE(run_command(env, xcopy_fetch("missing")));
  EXPECT_EQ(env.err(), "kestrune: cannot look for new files in missing: No such file or directory\n");
}

// ---- ATTRIB ----

using AttribCommandTest = InTempFolder;

TEST_F(AttribCommandTest, ClearsTheArchiveAttributeOfARegularFileOnly) {
  write_file("A.PLX", "a");
  make_symlink("A.PLX", "L.PLX");
  FaultEnv env;
  EXPECT_TRUE(run_command(env, attrib_clear("A.PLX")));
  EXPECT_FALSE(Env::posix().archive_set("A.PLX"));
  EXPECT_EQ(env.err(), "");
  EXPECT_FALSE(run_command(env, attrib_clear("B.PLX")));
  EXPECT_FALSE(run_command(env, attrib_clear("L.PLX")));
  EXPECT_EQ(env.err(),
            "kestrune: B.PLX not marked done: No such file or directory\n"
            "kestrune: L.PLX not marked done: not a regular file\n");
  // The refused attempt through the link has not disturbed the mark that its target already had.
  EXPECT_FALSE(Env::posix().archive_set("A.PLX"));
}

// ---- ECHO ----

using EchoCommandTest = InTempFolder;

TEST_F(EchoCommandTest, AppendsItsLineToTheLogOrPrintsIt) {
  write_file("mlog", "earlier run\n");
  FaultEnv env;
  EXPECT_TRUE(run_command(env, echo_log(".")));
  EXPECT_TRUE(run_command(env, echo_log("Opening A.PLX for unpacking")));
  EXPECT_TRUE(run_command(env, Echo{.text = "two words", .to_log = true}));
  EXPECT_TRUE(run_command(env, Echo{.text = "to the console"}));
  // An Echo with nothing filled in prints an empty line to the console, which is the second line
  // end expected below.
  EXPECT_TRUE(run_command(env, Echo{}));
  EXPECT_EQ(read_file("mlog"), "earlier run\n.\nOpening A.PLX for unpacking\ntwo words\n");
  EXPECT_EQ(env.out(), "to the console\n\n");
  EXPECT_EQ(env.err(), "");
}

TEST_F(EchoCommandTest, NeverWritesThroughALinkStandingAtTheLog) {
  write_file("elsewhere", "keep");
  make_symlink("elsewhere", "mlog");
  FaultEnv env;
  EXPECT_FALSE(run_command(env, echo_log(".")));
  EXPECT_EQ(env.err(), "kestrune: cannot add to the log mlog: a symbolic link stands there\n");
  EXPECT_EQ(env.failures(), 0);  // a log line short leaves no file undone
  EXPECT_EQ(read_file("elsewhere"), "keep");
}

TEST_F(EchoCommandTest, AFullDiskFailsWithOneLine) {
  FaultEnv env;
  // With no room at all, even the first byte of the log line is refused.
  env.set_disk_space(0);
  EXPECT_FALSE(run_command(env, echo_log("MIME BASE64")));
  EXPECT_EQ(env.err(), "kestrune: cannot add to the log mlog: No space left on device\n");
}

// ---- Decoders ----

constexpr std::string_view kHelloUu = "begin 644 hello.txt\n&:&5L;&\\*\n`\nend\n";

using DecoderCommandTest = InTempFolder;

TEST_F(DecoderCommandTest, UudecodeStoresTheFileAndTellsWhere) {
  write_file("kestrune.mm", kHelloUu);
  FaultEnv env;
  CommandResult result;
  // A leftover entry from an earlier command: the run must replace the list, not add to it, or the
  // size below would be 2.
  result.stored.push_back({"stale", "stale"});
  EXPECT_TRUE(run_command(env, uudecode_log(UNPACK_FILE), &result));
  ASSERT_EQ(result.stored.size(), 1u);
  EXPECT_EQ(result.stored[0].original, "hello.txt");
  EXPECT_EQ(result.stored[0].stored, "hello.txt");
  EXPECT_EQ(read_file("hello.txt"), "hello\n");
  EXPECT_TRUE(Env::posix().archive_set("hello.txt"));
  EXPECT_EQ(env.err(), "");
}

// A failure line names the message whose attachment it was, or else the
// file handed to the decoder; a missing decoder names its package.
TEST_F(DecoderCommandTest, ADecoderThatFailsOrCannotRunReportsOneCountedLine) {
  write_file("kestrune.mm", "no begin line here\n");
  make_folder("empty-bin");
  struct Case {
    Command cmd;
    bool on_empty_path;
    const char* err;
  };
  // The two commands differ from the plain ones only in for_message, which changes whom the error
  // line names and not what is decoded.
  Decode for_message = uudecode_log(UNPACK_FILE);
  for_message.for_message = "UUATTACH.PLX";
  Decode munpack_for_message = munpack_log(UNPACK_FILE);
  munpack_for_message.for_message = "MIME64.PLX";
  // The first two rows run the real uudecode, which finds no begin line, and each adds its
  // complaint to mlog. The other three find no program to start and add nothing, so the log ends
  // with two complaints.
  const Case cases[] = {
      {uudecode_log(UNPACK_FILE), false, "kestrune: kestrune.mm not decoded: uudecode failed with exit status 2: kestrune.mm: Invalid or missing 'begin' line\n"},
      {for_message, false, "kestrune: UUATTACH.PLX left as it was: uudecode failed with exit status 2: kestrune.mm: Invalid or missing 'begin' line\n"},
      {munpack_log(UNPACK_FILE), true, "kestrune: kestrune.mm not decoded: munpack not found (install the package mpack)\n"},
      {for_message, true, "kestrune: UUATTACH.PLX left as it was: uudecode not found (install the package sharutils)\n"},
      {munpack_for_message, true, "kestrune: MIME64.PLX left as it was: munpack not found (install the package mpack)\n"},
  };
  const char* old_path = std::getenv("PATH");
  // The text is copied because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string saved = old_path ? old_path : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    FaultEnv env;
    if (c.on_empty_path) setenv("PATH", (folder() + "/empty-bin").c_str(), 1);
    const bool ran = run_command(env, c.cmd);
    // PATH is put back before anything is checked, so that the next row and later tests find their
    // programs again.
    setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(env.err(), c.err);
    EXPECT_EQ(env.failures(), 1);
  }
  // The decoder's own complaint goes to the log, beside its standard output.
  EXPECT_EQ(read_file("mlog"), "uudecode fatal error:\nkestrune.mm: Invalid or missing 'begin' line\n"
                               "uudecode fatal error:\nkestrune.mm: Invalid or missing 'begin' line\n");
}

}  // namespace
}  // namespace kestrune::platform_test
