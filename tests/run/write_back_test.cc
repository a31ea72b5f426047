// The write-back in batches, at the exact steps between the one flush and
// the renames: a run cut off at any of them (a crash, a kill) leaves each
// message old and new or converted and done, and the next run converts
// each old one once; a flush that fails leaves the whole batch as it was.
#include "run/write_back.h"

#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/block_loop.h"
#include "run/message_cycle.h"
#include "run/run.h"
#include "run/scratch_folder.h"
#include "support/fault_env.h"
#include "support/fixture.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using scratch::file_bytes;
using scratch::put_file;
using scratch::ScratchFolder;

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
// new, or converted and done.
std::string bad_message_now() {
  for (int i = 0; i < kMessages; ++i) {
    const std::string now = file_bytes(name_of(i));
    const bool done = !Env::posix().archive_set(name_of(i));
    if (now == letter(i) && !done) continue;
    if (now == converted(i) && done) continue;
    return name_of(i) + (now == letter(i) ? " old but done" : now == converted(i) ? " converted but new" : " mangled");
  }
  return "";
}

TEST(BatchedWriteBack, EveryStepFromTheFlushToTheIndexLeavesEachMessageOldOrConvertedAndDone) {
  ScratchFolder folder;
  FaultEnv env;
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
  convert_messages(env, Settings{});
  env.set_hook(nullptr);
  EXPECT_TRUE(flushed);
  EXPECT_GT(steps_after_flush, kMessages);  // a look before every rename at least
  EXPECT_EQ(first_bad, "");
  EXPECT_EQ(env.count(FaultOp::SYNC_FS), 1);  // one flush for the batch
  EXPECT_EQ(env.count(FaultOp::SYNC), 1);     // the index's own, written once at the end
  EXPECT_EQ(env.err(), "");
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_EQ(file_bytes(name_of(i)), converted(i)) << name_of(i);
    EXPECT_FALSE(env.archive_set(name_of(i))) << name_of(i);
  }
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
  EXPECT_EQ(run(next, std::vector<std::string>{}), 0);
  EXPECT_EQ(next.err(), "");
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_EQ(file_bytes(name_of(i)), converted(i)) << name_of(i);
    EXPECT_FALSE(next.archive_set(name_of(i))) << name_of(i);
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
  int message_renames = 0;
  env.set_hook([&](FaultOp op, const std::string& path) { message_renames += is_message_rename(op, path); });
  convert_messages(env, Settings{});
  env.set_hook(nullptr);
  std::string expected;
  for (int i = 0; i < kMessages; ++i)
    expected += "kestrune: " + name_of(i) + " left as it was: cannot replace it with its converted text: Input/output error\n";
  EXPECT_EQ(env.err(), expected);
  EXPECT_EQ(message_renames, 0);
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_EQ(file_bytes(name_of(i)), letter(i)) << name_of(i);
    EXPECT_TRUE(env.archive_set(name_of(i))) << name_of(i);
  }
  for (const fs::directory_entry& e : fs::directory_iterator("."))
    EXPECT_FALSE(e.path().filename().string().starts_with(".kestrune-copy-")) << e.path();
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
  const int count = static_cast<int>(WRITE_BACK_BATCH_FILES) + 3;
  for (int i = 0; i < count; ++i) put_file("N" + std::to_string(i) + ".PLX", letter(i));
  int renames_unflushed = 0, worst = 0;
  env.set_hook([&](FaultOp op, const std::string& path) {
    if (op == FaultOp::SYNC_FS) renames_unflushed = 0;
    if (is_message_rename(op, path)) worst = std::max(worst, ++renames_unflushed);
  });
  convert_messages(env, Settings{});
  env.set_hook(nullptr);
  EXPECT_EQ(env.count(FaultOp::SYNC_FS), 2);
  EXPECT_EQ(worst, static_cast<int>(WRITE_BACK_BATCH_FILES));
  EXPECT_EQ(env.err(), "");
  for (int i = 0; i < count; ++i) EXPECT_FALSE(env.archive_set("N" + std::to_string(i) + ".PLX")) << i;
}

}  // namespace
}  // namespace kestrune
