// The fault-injecting Env hits exactly the calls it is told to, so that the
// tests built on it fail where they mean to.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "marks/done_marks.h"
#include "platform/temp_folder.h"
#include "report/report.h"
#include "support/fault_env.h"
#include "support/marks_on_disk.h"

namespace kestrune::platform_test {
namespace {

// The span views the characters in place and copies nothing, so the text must outlive it; every
// caller here passes a literal. The closing zero is not counted: "x" gives one byte, "" gives
// none.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Which of six appends (1-based) fail under fault.
std::vector<int> failing_appends(const Fault& fault) {
  // A new env for each fault, so that the appends are counted from 1 again.
  FaultEnv env;
  env.inject(fault);
  std::unique_ptr<WritableFile> f;
  EXPECT_TRUE(env.create_new("f", &f).ok());
  std::vector<int> failed;
  // The loop goes on after a failure, so that a run of failures and the recovery after it both
  // show: with nth 2 and times 3, appends 2, 3 and 4 are recorded, 5 and 6 succeed.
  for (int i = 1; i <= 6; ++i)
    if (!f->append(bytes_of("x")).ok()) failed.push_back(i);
  ignore(f->close());
  // Removed so that the next case in the same folder can create "f" anew.
  std::remove("f");
  return failed;
}

using FaultEnvTest = InTempFolder;

TEST_F(FaultEnvTest, HitsTheNthCallAndAsManyAfterItAsAsked) {
  struct Case {
    int nth;
    // How many appends fail from the nth on; 0 sets no end, so {4, 0} fails 4, 5 and 6.
    int times;
    std::vector<int> failed;
  };
  const Case cases[] = {
      {1, 1, {1}}, {3, 1, {3}}, {2, 3, {2, 3, 4}}, {4, 0, {4, 5, 6}}, {7, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nth) + "/" + std::to_string(c.times));
    EXPECT_EQ(failing_appends({.op = FaultOp::APPEND, .nth = c.nth, .times = c.times, .err = ENOSPC}), c.failed);
  }
}

TEST_F(FaultEnvTest, APathFaultCountsOnlyCallsOnThatPath) {
  write_file("a", "a");
  write_file("b", "b");
  make_folder("d");
  FaultEnv env;
  // With nth and times left out, the fault takes the first rename that matches its path, and that
  // one alone. The path is a bare name, yet it matches "d/B.PLX" by its last part.
  env.inject({.op = FaultOp::RENAME, .err = EXDEV, .path = "B.PLX"});
  EXPECT_TRUE(env.rename("a", "A.PLX").ok());
  EXPECT_TRUE(env.rename("A.PLX", "XB.PLX").ok());  // ends in B.PLX, but not as a name
  const Status s = env.rename("b", "d/B.PLX");
  EXPECT_EQ(s.message(), "Invalid cross-device link");
  EXPECT_TRUE(env.rename("b", "d/B.PLX").ok());  // hit once only
  // The count takes in every rename, whether on another path or failed by the fault.
  EXPECT_EQ(env.count(FaultOp::RENAME), 4);
  EXPECT_EQ(tree("."), (std::vector<std::string>{"XB.PLX", "d", "d/B.PLX"}));
}

TEST_F(FaultEnvTest, APretendedCallSucceedsAndChangesNothing) {
  write_file("a", "a");
  FaultEnv env;
  env.inject({.op = FaultOp::RENAME, .pretend = true});
  env.inject({.op = FaultOp::REMOVE, .pretend = true});
  env.inject({.op = FaultOp::WRITE_XATTR, .pretend = true});
  // Since nothing moves, "a" is still there for the two calls that follow, and each is given the
  // name of a file that really stands.
  EXPECT_TRUE(env.rename("a", "b").ok());
  EXPECT_TRUE(env.remove("a").ok());
  EXPECT_TRUE(env.write_xattr("a", std::string(MARK_ATTR), "x").ok());
  EXPECT_EQ(tree("."), std::vector<std::string>{"a"});
  EXPECT_EQ(mark_value("a"), "");
}

// A new file "n" made through env, given to use, closed and removed again.
bool with_new_file(FaultEnv& env, const std::function<bool(WritableFile&)>& use) {
  std::unique_ptr<WritableFile> f;
  EXPECT_TRUE(env.create_new("n", &f).ok());
  // The expectation above does not end the test, so a failed creation must return here before the
  // null file is used.
  if (f == nullptr) return false;
  // The verdict is taken before the clean-up. The close below is ignored because use may have
  // closed the file already, as the CLOSE case does.
  const bool failed = use(*f);
  ignore(f->close());
  std::remove("n");
  return failed;
}

// Matches the text of EIO, the one error injected below, so a success or a real error of another
// kind does not pass for the injected one.
bool fails(const Status& s) { return s.message() == "Input/output error"; }

TEST_F(FaultEnvTest, EveryCallCanBeFailed) {
  write_file("a", "a");
  write_file("w", "w");
  write_file("wm", "wm");
  {
    // The marks are made through an env of their own, so these calls use up no fault and add to no
    // count of the cases. The .kestrune.index expected in the final tree comes from here.
    FaultEnv setup;
    Report report(setup);
    DoneMarks marks(setup, report);
    ASSERT_TRUE(marks.clear_archive("a").ok());
    ASSERT_TRUE(marks.mark_file("w", "w", MarkKind::WAITING, "x.zip").ok());
  }
  // The path of the test program itself, for which the true answer is yes; a failed look then
  // shows as no.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::unique_ptr<SequentialFile> in;
  std::unique_ptr<WritableFile> out;
  std::unique_ptr<FolderLock> lock;
  std::vector<std::string> names;
  std::uint64_t room = 0;
  FileStamp st;
  std::size_t got = 0;
  std::uint8_t buf[4];
  // Each call shows the failure when hit, and not when called again.
  const struct {
    FaultOp op;
    // Makes the call and tells whether it failed as injected. It runs twice on one env, so it must
    // leave the folder fit for the second run.
    std::function<bool(FaultEnv&)> failed;
  } cases[] = {
      {FaultOp::OPEN_READ, [&](FaultEnv& e) { return fails(e.open_read("a", &in)); }},
      {FaultOp::READ,
       [&](FaultEnv& e) { return e.open_read("a", &in).ok() && fails(in->read(buf, &got)); }},
      {FaultOp::CREATE_NEW,
       [&](FaultEnv& e) {
         const bool failed = fails(e.create_new("c", &out));
         if (out) ignore(out->close());
         std::remove("c");
         return failed;
       }},
      {FaultOp::OPEN_APPEND,
       [&](FaultEnv& e) {
         const bool failed = fails(e.open_append("a", &out));
         if (out) ignore(out->close());
         return failed;
       }},
      {FaultOp::APPEND,
       [&](FaultEnv& e) { return with_new_file(e, [](WritableFile& f) { return fails(f.append(bytes_of("x"))); }); }},
      {FaultOp::SYNC, [&](FaultEnv& e) { return with_new_file(e, [](WritableFile& f) { return fails(f.sync()); }); }},
      {FaultOp::KEEP_MODE,
       [&](FaultEnv& e) { return with_new_file(e, [](WritableFile& f) { return fails(f.keep_mode_of("a")); }); }},
      {FaultOp::KEEP_OWNER,
       [&](FaultEnv& e) { return with_new_file(e, [](WritableFile& f) { return fails(f.keep_owner_of("a")); }); }},
      {FaultOp::KEEP_XATTRS,
       [&](FaultEnv& e) { return with_new_file(e, [](WritableFile& f) { return fails(f.keep_xattrs_of("a", OWN_XATTR_PREFIX)); }); }},
      {FaultOp::CLOSE, [&](FaultEnv& e) { return with_new_file(e, [](WritableFile& f) { return fails(f.close()); }); }},
      {FaultOp::REMOVE,
       [&](FaultEnv& e) {
         // Written anew each time, because the second, unfailed remove takes it away.
         write_file("r", "r");
         return fails(e.remove("r"));
       }},
      {FaultOp::RENAME, [&](FaultEnv& e) { return fails(e.rename("a", "a")); }},
      {FaultOp::RENAME_NEW,
       [&](FaultEnv& e) {
         write_file("rn", "rn");
         const bool failed = fails(e.rename_new("rn", "rn2"));
         // After a failure "rn" is left, after a success "rn2"; removing both names covers either
         // outcome.
         std::remove("rn");
         std::remove("rn2");
         return failed;
       }},
      {FaultOp::SYNC_DIR, [&](FaultEnv& e) { return fails(e.sync_dir(".")); }},
      {FaultOp::SYNC_FS, [&](FaultEnv& e) { return fails(e.sync_fs(".")); }},
      {FaultOp::LINK,
       [&](FaultEnv& e) {
         write_file("ln", "ln");
         const bool failed = fails(e.link("ln", "ln2"));
         std::remove("ln");
         std::remove("ln2");
         return failed;
       }},
      {FaultOp::MAKE_DIR,
       [&](FaultEnv& e) {
         const bool failed = fails(e.make_dir("m"));
         std::filesystem::remove("m");
         return failed;
       }},
      {FaultOp::REMOVE_DIR,
       [&](FaultEnv& e) {
         std::filesystem::create_directory("rd");
         const bool failed = fails(e.remove_dir("rd"));
         std::filesystem::remove("rd");
         return failed;
       }},
      {FaultOp::LIST_DIR, [&](FaultEnv& e) { return fails(e.list_dir(".", &names)); }},
      {FaultOp::FREE_SPACE, [&](FaultEnv& e) { return fails(e.free_space(".", &room)); }},
      {FaultOp::KIND, [&](FaultEnv& e) { return e.kind("a") == FileKind::OTHER; }},
      {FaultOp::IS_RUNNING_PROGRAM, [&](FaultEnv& e) { return !e.is_running_program(self); }},
      {FaultOp::ENTRY_FLAGS,
       [&](FaultEnv& e) {
         EntryFlags flags;
         return fails(e.entry_flags("a", &flags));
       }},
      {FaultOp::NAME_LIMIT,
       [&](FaultEnv& e) {
         // Starts at 1 so that the 0 set on failure can be told from a value never touched.
         std::size_t max = 1;
         return fails(e.name_limit(".", &max)) && max == 0;
       }},
      {FaultOp::CURRENT_FOLDER,
       [&](FaultEnv& e) {
         // The other way round from the name limit: a failure must leave the caller's string as it
         // was.
         std::string here = "before";
         return fails(e.current_folder(&here)) && here == "before";
       }},
      {FaultOp::STAMP, [&](FaultEnv& e) { return fails(e.stamp("a", &st)); }},
      {FaultOp::STAMP,
       [&](FaultEnv& e) {
         // A second call under the same op. st still holds what the case before stamped, so OTHER
         // shows that the failure reset it.
         std::int64_t changed = 1;
         return fails(e.stamp_and_change("a", &st, &changed)) && st.kind == FileKind::OTHER && changed == 0;
       }},
      {FaultOp::READ_XATTR,
       [&](FaultEnv& e) {
         std::string value = "before";
         return fails(e.read_xattr("a", std::string(MARK_ATTR), 1024, &value)) && value.empty();
       }},
      {FaultOp::WRITE_XATTR, [&](FaultEnv& e) { return fails(e.write_xattr("wm", std::string(MARK_ATTR), "x")); }},
      {FaultOp::RUN_PROCESS,
       [&](FaultEnv& e) {
         ProcessSpec proc;
         proc.argv = {"true"};
         // Starts at 0, which a successful run would also give, so that -1 can only come from the
         // failure.
         int code = 0;
         return fails(e.run_process(proc, &code)) && code == -1;
       }},
      {FaultOp::LOCK_FOLDER,
       [&](FaultEnv& e) {
         const bool failed = fails(e.lock_folder(".", false, &lock));
         lock.reset();
         return failed;
       }},
      {FaultOp::PRINT,
       [&](FaultEnv& e) {
         // The failure is seen only in the output, which does not grow.
         const std::size_t before = e.out().size();
         e.print("x");
         return e.out().size() == before;
       }},
      {FaultOp::WRITE_ERROR,
       [&](FaultEnv& e) {
         // The line of a Report over the env is lost; its failure still counts.
         const std::size_t before = e.err().size();
         Report report(e);
         report.failure("x");
         return e.err().size() == before && report.failures() == 1;
       }},
  };
  // Whatever it is asked, the captured console writes to no file: a failed
  // look at it gives the same answer, so it has no case of its own.
  std::set<FaultOp> covered{FaultOp::CONSOLE_WRITES_TO};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    covered.insert(c.op);
    FaultEnv env;
    // Hits the first call of the op only. The second run must then succeed, which shows that the
    // first failed by the fault and not by its set-up.
    env.inject({.op = c.op, .err = EIO});
    EXPECT_TRUE(c.failed(env));
    EXPECT_FALSE(c.failed(env));
    // At least two, as a case may make its call more than once a run: CLOSE closes in its lambda
    // and again in with_new_file.
    EXPECT_GE(env.count(c.op), 2);
  }
  // The set holds STAMP once though it has two cases. An op added without a case leaves the set
  // short and fails here.
  EXPECT_EQ(covered.size(), static_cast<std::size_t>(FAULT_OP_COUNT));
  EXPECT_EQ(tree("."), (std::vector<std::string>{".kestrune.index", "a", "w", "wm"}));
}

TEST_F(FaultEnvTest, AFillingDiskTakesWhatFitsThenRefusesEveryAppend) {
  FaultEnv env;
  // Room for 5 bytes: "abc" leaves 2, so "defg" writes "de" and then fails, and "h" finds no room.
  // An empty append needs none and still succeeds.
  env.set_disk_space(5);
  std::unique_ptr<WritableFile> f;
  ASSERT_TRUE(env.create_new("f", &f).ok());
  EXPECT_TRUE(f->append(bytes_of("abc")).ok());
  EXPECT_EQ(f->append(bytes_of("defg")).message(), "No space left on device");
  EXPECT_FALSE(f->append(bytes_of("h")).ok());
  EXPECT_TRUE(f->append(bytes_of("")).ok());
  ignore(f->close());
  EXPECT_EQ(read_file("f"), "abcde");
}

TEST_F(FaultEnvTest, CapturesTheConsoleAndAProgramsStandardOutput) {
  FaultEnv env;
  env.print("text ");
  Report(env).failure("error");
  ProcessSpec proc;
  proc.argv = {"printf", "from the child"};
  // Starts at -1 so that the 0 checked below must come from the child.
  int code = -1;
  ASSERT_TRUE(env.run_process(proc, &code).ok());
  EXPECT_EQ(code, 0);
  // The child's output lands in the same buffer as print, in the order of the calls, but does not
  // count as a PRINT.
  EXPECT_EQ(env.out(), "text from the child");
  EXPECT_EQ(env.err(), "kestrune: error\n");
  EXPECT_EQ(env.count(FaultOp::PRINT), 1);
  EXPECT_EQ(env.count(FaultOp::RUN_PROCESS), 1);
  env.clear_console();
  EXPECT_EQ(env.out(), "");
}

}  // namespace
}  // namespace kestrune::platform_test
