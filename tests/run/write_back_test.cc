// The write-back of one message, step by step: the message is replaced by
// a new file in one step with its mark, keeps what it had besides its
// bytes, and is left as it was when any step fails or another program
// changed it. Then the write-back in batches, at the exact steps between
// the one flush and the renames: a run cut off at any of them (a crash, a
// kill) leaves each message old and new or converted and done, and the
// next run converts each old one once; a flush that fails leaves the whole
// batch as it was.
#include "run/write_back.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/block_loop.h"
#include "run/message_cycle.h"
#include "run/run.h"
#include "run/scratch_folder.h"
#include "support/fault_env.h"
#include "support/fixture.h"
#include "support/marks_on_disk.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using scratch::file_bytes;
using scratch::put_file;
using scratch::ScratchFolder;

// ---- One message ----

constexpr const char* kMessage = "A.PLX";
const std::string kOldBytes = "old message bytes";
// Longer than a read block, as a converted message is.
const std::string kConvertedBytes = std::string(200000, 'n') + "end";

// The names in the current folder, hidden ones too, sorted.
std::vector<std::string> names_here() {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string xattr_of(const std::string& path, const char* name) {
  char value[256];
  const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(n));
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

FileStamp stamp_now(const std::string& path) {
  FileStamp st;
  EXPECT_TRUE(Env::posix().stamp(path, &st).ok()) << path;
  return st;
}

// The write-back of name as the message cycle does it: its converted copy
// written, added to a batch, marked done (or waiting for waiting_for), and
// the batch flushed. original: the message as its conversion began. False
// when the copy could not be made ready (add() has said why).
bool write_back(RunState& run, const std::string& name, const std::optional<FileStamp>& original,
                std::string_view waiting_for = {}) {
  WriteBackBatch batch(run);
  ConvertedCopy copy(run.env, name);
  if (!copy.create().ok() || !copy.append(fixture::as_bytes(kConvertedBytes)).ok()) return false;
  const bool added = batch.add(copy, !waiting_for.empty(), waiting_for, original);
  batch.flush();
  return added;
}

class OneMessageWriteBack : public ::testing::Test {
 protected:
  OneMessageWriteBack() { put_file(kMessage, kOldBytes); }
  ScratchFolder folder_;
  FaultEnv env_;
  RunState run_{env_};
};

TEST_F(OneMessageWriteBack, ReplacesTheMessageByANewFileWithItsMarkFlushedOnce) {
  const struct {
    const char* what;
    const char* waiting_for;
  } cases[] = {{"marked done", ""}, {"marked waiting", "a.zip"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put_file(kMessage, kOldBytes);
    const ino_t before = inode_of(kMessage);
    FaultEnv env;
    RunState run(env);
    EXPECT_TRUE(write_back(run, kMessage, stamp_now(kMessage), c.waiting_for));
    EXPECT_EQ(file_bytes(kMessage), kConvertedBytes);
    EXPECT_NE(inode_of(kMessage), before);
    std::string waits_for;
    EXPECT_EQ(run.marks.waiting(kMessage, &waits_for), *c.waiting_for != '\0');
    EXPECT_EQ(waits_for, c.waiting_for);
    EXPECT_EQ(run.marks.archive_set(kMessage), *c.waiting_for != '\0');
    // The mark is in the file's attribute; the index entry waits for the
    // end of the folder's search.
    EXPECT_EQ(names_here(), std::vector<std::string>{kMessage});
    EXPECT_EQ(env.out(), "");
    EXPECT_EQ(env.err(), "");
    EXPECT_EQ(env.count(FaultOp::SYNC), 0);  // no flush of the copy alone
    EXPECT_EQ(env.count(FaultOp::SYNC_FS), 1);
    EXPECT_EQ(env.count(FaultOp::SYNC_DIR), 1);
  }
}

TEST_F(OneMessageWriteBack, BeforeAndAfterEveryOperationTheMessageIsOldAndNewOrConvertedAndDone) {
  // A stop anywhere leaves one of the two. Read by another env, from the
  // disk alone, which writes no attribute itself.
  struct Case {
    const char* what;
    bool attributes;  // the file system keeps user extended attributes
  };
  for (const Case& c : {Case{"with the attribute", true}, Case{"with the folder index alone", false}}) {
    SCOPED_TRACE(c.what);
    put_file(kMessage, kOldBytes);
    std::filesystem::remove(".kestrune.index");
    FaultEnv env;
    RunState run(env);
    FaultEnv observer;
    Report observer_report(observer);
    DoneMarks observer_marks(observer, observer_report);
    observer.inject({.op = FaultOp::WRITE_XATTR, .times = 0, .err = ENOTSUP});
    if (!c.attributes) env.inject({.op = FaultOp::WRITE_XATTR, .times = 0, .err = ENOTSUP});
    std::vector<std::string> wrong;
    auto look = [&](const std::string& when) {
      const std::string now = file_bytes(kMessage);
      const bool set = observer_marks.archive_set(kMessage);
      if (!((now == kOldBytes && set) || (now == kConvertedBytes && !set))) wrong.push_back(when);
    };
    int ops = 0;
    env.set_hook([&](FaultOp op, const std::string&) {
      ++ops;
      look("before op " + std::to_string(static_cast<int>(op)));
    });
    EXPECT_TRUE(write_back(run, kMessage, stamp_now(kMessage)));
    env.set_hook(nullptr);
    look("after the write-back");
    EXPECT_EQ(wrong, std::vector<std::string>{});
    EXPECT_GT(ops, 10);
    EXPECT_EQ(file_bytes(kMessage), kConvertedBytes);
    EXPECT_EQ(xattr_of(kMessage, "user.kestrune.clear") == "(none)", !c.attributes);
    // With the attribute, the index entry waits for the end of a search.
    EXPECT_EQ(fs::exists(".kestrune.index"), !c.attributes);
    run.marks.save_marks();
    EXPECT_EQ(names_here(), (std::vector<std::string>{".kestrune.index", kMessage}));
    std::filesystem::remove(".kestrune.index");
    EXPECT_EQ(marks_on_disk::archive_set(kMessage), !c.attributes);
    EXPECT_EQ(env.err(), "");
  }
}

// A message that only its owner may read must not become readable by
// everyone because it was rewritten.
TEST_F(OneMessageWriteBack, TheReplacedMessageKeepsItsPermissions) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}}) {
    SCOPED_TRACE(mode);
    put_file(kMessage, kOldBytes);
    ASSERT_EQ(::chmod(kMessage, mode), 0);
    EXPECT_TRUE(write_back(run_, kMessage, stamp_now(kMessage)));
    struct stat st {};
    ASSERT_EQ(::lstat(kMessage, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(file_bytes(kMessage), kConvertedBytes);
    EXPECT_FALSE(run_.marks.archive_set(kMessage));
    ASSERT_EQ(::chmod(kMessage, 0644), 0);
  }
  EXPECT_EQ(env_.err(), "");
}

TEST_F(OneMessageWriteBack, AFailedStepLeavesTheMessageAsItWasWithNoCopyLeftAndSaysWhyOnOneLine) {
  struct Case {
    Fault fault;
    const char* waiting_for;
    const char* why;  // after "kestrune: A.PLX left as it was: "
  };
  const Case cases[] = {
      {{.op = FaultOp::KEEP_OWNER, .err = EPERM}, "", "Operation not permitted"},
      {{.op = FaultOp::KEEP_MODE, .err = EIO}, "", "cannot replace it with its converted text: Input/output error"},
      {{.op = FaultOp::KEEP_XATTRS, .err = ENOTSUP}, "", "Operation not supported"},
      // The mark's first step, the look at the copy it names, fails.
      {{.op = FaultOp::STAMP, .err = ENOTSUP, .path = ".kestrune-copy-*"}, "",
       "cannot replace it with its converted text: Operation not supported"},
      {{.op = FaultOp::STAMP, .err = EIO, .path = ".kestrune-copy-*"}, "a.zip",
       "cannot replace it with its converted text: Input/output error"},
      {{.op = FaultOp::CLOSE, .err = EIO}, "", "cannot replace it with its converted text: Input/output error"},
      {{.op = FaultOp::SYNC_FS, .err = EIO}, "", "cannot replace it with its converted text: Input/output error"},
      {{.op = FaultOp::RENAME, .err = EACCES}, "", "cannot replace it with its converted text: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FaultEnv env;
    RunState run(env);
    env.inject(c.fault);
    write_back(run, kMessage, stamp_now(kMessage), c.waiting_for);
    EXPECT_EQ(env.err(), "kestrune: A.PLX left as it was: " + std::string(c.why) + "\n");
    EXPECT_EQ(run.report.failures(), 1);
    EXPECT_EQ(file_bytes(kMessage), kOldBytes);
    EXPECT_TRUE(run.marks.archive_set(kMessage));
    EXPECT_FALSE(run.marks.waiting(kMessage, nullptr));
    EXPECT_EQ(names_here(), std::vector<std::string>{kMessage});
  }
}

TEST_F(OneMessageWriteBack, AFolderThatCannotBeFlushedFailsAfterTheCompleteReplacement) {
  env_.inject({.op = FaultOp::SYNC_DIR, .err = EIO});
  write_back(run_, kMessage, stamp_now(kMessage));
  EXPECT_EQ(env_.err(), "kestrune: A.PLX written, but its folder could not be flushed to disk: Input/output error\n");
  EXPECT_EQ(run_.report.failures(), 1);
  EXPECT_EQ(file_bytes(kMessage), kConvertedBytes);
  EXPECT_FALSE(run_.marks.archive_set(kMessage));
}

// A link put at the message's name is never written through: replaced
// when the message is replaced as it stands, else left as it is, as any
// change of the message is.
TEST_F(OneMessageWriteBack, ALinkStandingAtTheMessagesNameIsNeverWrittenThrough) {
  for (const bool since_conversion_began : {false, true}) {
    SCOPED_TRACE(since_conversion_began ? "the link came after the conversion began" : "replaced as it stands");
    put_file(kMessage, kOldBytes);
    const FileStamp began = stamp_now(kMessage);
    fs::remove(kMessage);
    put_file("outside", "not to be touched");
    fs::create_symlink("outside", kMessage);
    FaultEnv env;
    RunState run(env);
    EXPECT_TRUE(write_back(run, kMessage, since_conversion_began ? std::optional<FileStamp>(began) : std::nullopt));
    EXPECT_EQ(file_bytes("outside"), "not to be touched");
    EXPECT_EQ(xattr_of("outside", "user.kestrune.clear"), "(none)");
    EXPECT_TRUE(run.marks.archive_set("outside"));
    if (since_conversion_began) {
      EXPECT_TRUE(fs::is_symlink(kMessage));
      EXPECT_EQ(env.err(), "kestrune: A.PLX left as it was: another program changed it during its conversion\n");
    } else {
      EXPECT_EQ(Env::posix().kind(kMessage), FileKind::REGULAR);
      EXPECT_EQ(file_bytes(kMessage), kConvertedBytes);
      EXPECT_FALSE(run.marks.archive_set(kMessage));
      EXPECT_EQ(env.err(), "");
    }
    EXPECT_EQ(names_here(), (std::vector<std::string>{kMessage, "outside"}));
    fs::remove(kMessage);
    fs::remove("outside");
  }
}

// The mail client appends to a message while it is being converted: the
// write-back must not replace the longer file, or the new text is gone.
TEST_F(OneMessageWriteBack, AMessageChangedSinceItsConversionBeganIsLeftAsItIsAndNew) {
  const struct {
    const char* change;
    FaultOp before;  // the change is made just before this step
  } cases[] = {
      {"appended before the copy is made", FaultOp::CREATE_NEW},
      {"appended once the copy is complete, before the rename", FaultOp::SYNC_FS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    put_file(kMessage, kOldBytes);
    const FileStamp began = stamp_now(kMessage);
    FaultEnv env;
    RunState run(env);
    bool appended = false;
    env.set_hook([&](FaultOp op, const std::string&) {
      if (op != c.before || appended) return;
      std::ofstream(kMessage, std::ios::binary | std::ios::app) << "a late line\r\n";
      appended = true;
    });
    EXPECT_TRUE(write_back(run, kMessage, began));
    env.set_hook(nullptr);
    EXPECT_TRUE(appended);
    EXPECT_EQ(file_bytes(kMessage), kOldBytes + "a late line\r\n");
    EXPECT_TRUE(run.marks.archive_set(kMessage));
    // No copy is left, and no index entry names the bytes that did not go in.
    run.marks.save_marks();
    if (fs::exists(".kestrune.index")) {
      EXPECT_EQ(file_bytes(".kestrune.index").find(kMessage), std::string::npos);
      fs::remove(".kestrune.index");
    }
    EXPECT_EQ(names_here(), std::vector<std::string>{kMessage});
    EXPECT_EQ(env.err(), "kestrune: A.PLX left as it was: another program changed it during its conversion\n");
    EXPECT_EQ(run.report.failures(), 0);  // a warning: the next run converts it
  }
}

// The program cannot replace its own file, however it is named: known by
// the stamp its conversion began with, or looked at by name without one.
TEST_F(OneMessageWriteBack, TheRunningProgramsOwnFileIsNeverReplaced) {
  const std::string self_path = fs::read_symlink("/proc/self/exe").string();
  if (::link(self_path.c_str(), "SELF.PLX") != 0)
    GTEST_SKIP() << "cannot link the test program here: " << std::strerror(errno);
  const ino_t self = inode_of("SELF.PLX");
  for (const std::optional<FileStamp>& original : {std::optional<FileStamp>(stamp_now("SELF.PLX")),
                                                   std::optional<FileStamp>()}) {
    SCOPED_TRACE(original ? "with its stamp" : "without a stamp");
    env_.clear_console();
    EXPECT_FALSE(write_back(run_, "SELF.PLX", original));
    EXPECT_EQ(env_.err(), "kestrune: SELF.PLX left as it was: cannot replace it with its converted text: "
                          "the running program's own file is never replaced\n");
    EXPECT_EQ(inode_of("SELF.PLX"), self);
    EXPECT_EQ(names_here(), (std::vector<std::string>{"A.PLX", "SELF.PLX"}));
  }
}

// When root converts another user's message, the user must still own it
// and keep what they set on it; the old file's done-mark described the
// old file and is not carried over (seen where the new mark goes to the
// folder index alone).
TEST_F(OneMessageWriteBack, TheReplacedMessageKeepsItsOwnerGroupAndTheUsersAttributes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  constexpr uid_t OWNER = 4321;
  constexpr gid_t GROUP = 4322;
  ASSERT_EQ(::chown(kMessage, OWNER, GROUP), 0);
  ASSERT_EQ(::chmod(kMessage, 0640), 0);
  ASSERT_EQ(::setxattr(kMessage, "user.note", "keep me", 7, 0), 0);
  ASSERT_EQ(::setxattr(kMessage, "user.kestrune.clear", "stale", 5, 0), 0);
  env_.inject({.op = FaultOp::WRITE_XATTR, .times = 0, .err = ENOTSUP});
  EXPECT_TRUE(write_back(run_, kMessage, stamp_now(kMessage)));
  struct stat st {};
  ASSERT_EQ(::lstat(kMessage, &st), 0);
  EXPECT_EQ(st.st_uid, OWNER);
  EXPECT_EQ(st.st_gid, GROUP);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(xattr_of(kMessage, "user.note"), "keep me");
  EXPECT_EQ(xattr_of(kMessage, "user.kestrune.clear"), "(none)");
  EXPECT_FALSE(run_.marks.archive_set(kMessage));
  EXPECT_EQ(file_bytes(kMessage), kConvertedBytes);
  EXPECT_EQ(env_.err(), "");
}

// ---- Batches ----

constexpr int kMessages = 5;

std::string name_of(int i) { return "M" + std::to_string(i) + ".PLX"; }

// Internet letters, each its own text: converted, each differs from its
// old bytes.
std::string letter(int i) {
  return fixture::internet_message("From: Jane Doe <jane@example.org>\nSender: jane@example.org\nSubject: Note " +
                                   std::to_string(i) + "\n\nDear Joe,\nthis is note " + std::to_string(i) + ".\n");
}

std::string converted(int i) { return convert_message(fixture::as_bytes(letter(i)), Settings{}).bytes; }

void put_letters() {
  for (int i = 0; i < kMessages; ++i) put_file(name_of(i), letter(i));
}

bool is_message_rename(FaultOp op, const std::string& path) {
  return op == FaultOp::RENAME && path.ends_with(".PLX");
}

// What a crash at this instant leaves: the folder's files with their
// extended attributes, copied into to.
void snapshot(const fs::path& from, const fs::path& to) {
  fs::create_directory(to);
  for (const fs::directory_entry& e : fs::directory_iterator(from)) {
    if (!e.is_regular_file()) continue;
    const fs::path target = to / e.path().filename();
    fs::copy_file(e.path(), target);
    std::vector<char> names(4096);
    const ssize_t n = ::listxattr(e.path().c_str(), names.data(), names.size());
    for (ssize_t at = 0; at < n;) {
      const std::string name(names.data() + at);
      at += static_cast<ssize_t>(name.size()) + 1;
      std::vector<char> value(4096);
      const ssize_t len = ::getxattr(e.path().c_str(), name.c_str(), value.data(), value.size());
      if (len >= 0) ::setxattr(target.c_str(), name.c_str(), value.data(), static_cast<std::size_t>(len), 0);
    }
  }
}

// The end states of a crash, as the hook sees them: each message old and
// new, or converted and done, as reader reads the marks (without one, as a
// new run finds them on disk).
std::string bad_message_now(DoneMarks* reader = nullptr) {
  for (int i = 0; i < kMessages; ++i) {
    const std::string now = file_bytes(name_of(i));
    const bool done =
        reader != nullptr ? !reader->archive_set(name_of(i)) : !marks_on_disk::archive_set(name_of(i));
    if (now == letter(i) && !done) continue;
    if (now == converted(i) && done) continue;
    return name_of(i) + (now == letter(i) ? " old but done" : now == converted(i) ? " converted but new" : " mangled");
  }
  return "";
}

// Converts the letters with run, over env, whose faults stop the whole
// batch: each letter is then told as left as it was (an I/O error), none
// is renamed, each keeps its bytes and is new as reader reads it, and no
// temporary whose name begins with temp_prefix is left.
void expect_batch_left_as_it_was(FaultEnv& env, RunState& run, DoneMarks& reader, std::string_view temp_prefix) {
  int message_renames = 0;
  env.set_hook([&](FaultOp op, const std::string& path) { message_renames += is_message_rename(op, path); });
  convert_messages(run, Settings{});
  env.set_hook(nullptr);
  std::string expected;
  for (int i = 0; i < kMessages; ++i)
    expected += "kestrune: " + name_of(i) + " left as it was: cannot replace it with its converted text: Input/output error\n";
  EXPECT_EQ(env.err(), expected);
  EXPECT_EQ(message_renames, 0);
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_EQ(file_bytes(name_of(i)), letter(i)) << name_of(i);
    EXPECT_TRUE(reader.archive_set(name_of(i))) << name_of(i);
  }
  for (const fs::directory_entry& e : fs::directory_iterator("."))
    EXPECT_FALSE(e.path().filename().string().starts_with(temp_prefix)) << e.path();
}

TEST(BatchedWriteBack, EveryStepFromTheFlushToTheIndexLeavesEachMessageOldOrConvertedAndDone) {
  ScratchFolder folder;
  FaultEnv env;
  RunState run(env);
  put_letters();
  bool flushed = false;
  int steps_after_flush = 0;
  std::string first_bad;
  env.set_hook([&](FaultOp op, const std::string&) {
    if (op == FaultOp::SYNC_FS) flushed = true;
    if (!flushed) return;
    ++steps_after_flush;
    if (const std::string bad = bad_message_now(); !bad.empty() && first_bad.empty())
      first_bad = "step " + std::to_string(steps_after_flush) + ": " + bad;
  });
  convert_messages(run, Settings{});
  env.set_hook(nullptr);
  EXPECT_TRUE(flushed);
  EXPECT_GT(steps_after_flush, kMessages);  // a look before every rename at least
  EXPECT_EQ(first_bad, "");
  EXPECT_EQ(env.count(FaultOp::SYNC_FS), 1);  // one flush for the batch
  EXPECT_EQ(env.count(FaultOp::SYNC), 1);     // the index's own, written once at the end
  EXPECT_EQ(env.err(), "");
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_EQ(file_bytes(name_of(i)), converted(i)) << name_of(i);
    EXPECT_FALSE(run.marks.archive_set(name_of(i))) << name_of(i);
  }
}

// Without extended attributes the index is the only record of the marks:
// it is written once for the batch, before the first rename, and from then
// on every step leaves each message old and new or converted and done, as
// the index on disk tells.
TEST(BatchedWriteBack, WithoutAttributesTheIndexIsWrittenOnceForTheBatchBeforeItsRenames) {
  ScratchFolder folder;
  FaultEnv env;
  RunState run(env);
  env.inject({.op = FaultOp::WRITE_XATTR, .times = 0, .err = ENOTSUP});
  // The marks as a later run reads them where only the index holds them.
  FaultEnv reader;
  Report reader_report(reader);
  DoneMarks reader_marks(reader, reader_report);
  reader.inject({.op = FaultOp::READ_XATTR, .times = 0, .err = ENOTSUP});
  reader.inject({.op = FaultOp::WRITE_XATTR, .times = 0, .err = ENOTSUP});
  put_letters();
  int index_writes = 0, message_renames = 0, renames_before_index = 0;
  std::string first_bad;
  env.set_hook([&](FaultOp op, const std::string& path) {
    if (op == FaultOp::RENAME && path.ends_with(".kestrune.index")) ++index_writes;
    if (is_message_rename(op, path)) {
      ++message_renames;
      if (index_writes == 0) ++renames_before_index;
    }
    if (index_writes == 0) return;
    if (const std::string bad = bad_message_now(&reader_marks); !bad.empty() && first_bad.empty())
      first_bad = "after " + std::to_string(message_renames) + " renames: " + bad;
  });
  convert_messages(run, Settings{});
  env.set_hook(nullptr);
  EXPECT_EQ(index_writes, 1);
  EXPECT_EQ(message_renames, kMessages);
  EXPECT_EQ(renames_before_index, 0);
  EXPECT_EQ(first_bad, "");
  EXPECT_EQ(env.err(), "");
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_EQ(file_bytes(name_of(i)), converted(i)) << name_of(i);
    EXPECT_EQ(xattr_of(name_of(i), "user.kestrune.clear"), "(none)") << name_of(i);
    EXPECT_FALSE(reader_marks.archive_set(name_of(i))) << name_of(i);
  }
}

// An index that cannot be written there leaves the whole batch as it was:
// no message may be replaced without a record of its new bytes.
TEST(BatchedWriteBack, WithoutAttributesAnIndexThatCannotBeWrittenLeavesTheBatchAsItWas) {
  ScratchFolder folder;
  FaultEnv env;
  env.inject({.op = FaultOp::WRITE_XATTR, .times = 0, .err = ENOTSUP});
  env.inject({.op = FaultOp::RENAME, .times = 0, .err = EIO, .path = ".kestrune.index"});
  put_letters();
  RunState run(env);
  Report posix_report(Env::posix());
  DoneMarks on_disk(Env::posix(), posix_report);
  expect_batch_left_as_it_was(env, run, on_disk, ".kestrune-");
}

// Cut off just after the flush (before the first rename), between two
// renames, and after the last one before the folder's flush: the next run
// finds the converted ones done and converts the others once, and no
// temporary is left.
struct CutCase {
  const char* what;
  int renames_before;  // message renames done when the run is cut off
  FaultOp at;          // the operation the run is cut off before
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.what; }

class CutOffBatch : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutOffBatch, TheNextRunConvertsEachMessageThatIsStillOldOnce) {
  const CutCase& c = GetParam();
  ScratchFolder folder;
  const fs::path here = fs::path(folder.path()) / "basket";
  const fs::path after_crash = fs::path(folder.path()) / "after-crash";
  fs::create_directory(here);
  fs::current_path(here);
  put_letters();
  FaultEnv env;
  int renames = 0;
  bool cut = false;
  env.set_hook([&](FaultOp op, const std::string& path) {
    if (!cut && op == c.at && renames == c.renames_before && (op != FaultOp::RENAME || path.ends_with(".PLX"))) {
      snapshot(here, after_crash);
      cut = true;
    }
    if (is_message_rename(op, path)) ++renames;
  });
  run(env, std::vector<std::string>{});
  env.set_hook(nullptr);
  ASSERT_TRUE(cut);

  fs::current_path(after_crash);
  bool temporaries = false;
  for (const fs::directory_entry& e : fs::directory_iterator("."))
    if (e.path().filename().string().starts_with(".kestrune-copy-")) temporaries = true;
  EXPECT_EQ(temporaries, c.renames_before < kMessages);  // the pending copies were there
  FaultEnv next;
  RunState next_run(next);
  EXPECT_EQ(run(next_run, std::vector<std::string>{}), 0);
  EXPECT_EQ(next.err(), "");
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_EQ(file_bytes(name_of(i)), converted(i)) << name_of(i);
    EXPECT_FALSE(next_run.marks.archive_set(name_of(i))) << name_of(i);
    // Converted by the next run only if the crash left it old.
    const bool again = next.out().find("\nConverting " + name_of(i) + " ") != std::string::npos;
    EXPECT_EQ(again, i >= c.renames_before) << name_of(i);
  }
  for (const fs::directory_entry& e : fs::directory_iterator("."))
    EXPECT_FALSE(e.path().filename().string().starts_with(".kestrune-")) << e.path();
  fs::current_path(folder.path());
}

const CutCase kCuts[] = {
    {"after the flush before any rename", 0, FaultOp::RENAME},
    {"between the second and third rename", 2, FaultOp::RENAME},
    {"after the last rename before the folder flush", kMessages, FaultOp::SYNC_DIR},
};

INSTANTIATE_TEST_SUITE_P(Cuts, CutOffBatch, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) name += (*p == ' ') ? '_' : *p;
                           return name;
                         });

TEST(BatchedWriteBack, AFailedFlushLeavesEveryMessageOfTheBatchAsItWasWithNoCopyLeft) {
  ScratchFolder folder;
  FaultEnv env;
  put_letters();
  env.inject({.op = FaultOp::SYNC_FS, .err = EIO});
  RunState run(env);
  expect_batch_left_as_it_was(env, run, run.marks, ".kestrune-copy-");
  // No index entry names bytes that never reached their message.
  if (fs::exists(".kestrune.index")) {
    EXPECT_EQ(file_bytes(".kestrune.index").find(".PLX"), std::string::npos);
  }
}

// The batch is bounded: more messages than it holds are flushed in turn,
// each batch before its own renames.
TEST(BatchedWriteBack, AFullBatchIsFlushedBeforeItsRenamesAndTheRestAtTheEnd) {
  ScratchFolder folder;
  FaultEnv env;
  RunState run(env);
  const int count = static_cast<int>(RENAME_BATCH_FILES) + 3;
  for (int i = 0; i < count; ++i) put_file("N" + std::to_string(i) + ".PLX", letter(i));
  int renames_unflushed = 0, worst = 0;
  env.set_hook([&](FaultOp op, const std::string& path) {
    if (op == FaultOp::SYNC_FS) renames_unflushed = 0;
    if (is_message_rename(op, path)) worst = std::max(worst, ++renames_unflushed);
  });
  convert_messages(run, Settings{});
  env.set_hook(nullptr);
  EXPECT_EQ(env.count(FaultOp::SYNC_FS), 2);
  EXPECT_EQ(worst, static_cast<int>(RENAME_BATCH_FILES));
  EXPECT_EQ(env.err(), "");
  for (int i = 0; i < count; ++i) EXPECT_FALSE(run.marks.archive_set("N" + std::to_string(i) + ".PLX")) << i;
}

}  // namespace
}  // namespace kestrune
