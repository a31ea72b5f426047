// The message cycle under faults: a message that cannot be read, or whose
// converted text cannot be written completely, is left as it was and new,
// with one line on standard error, and the cycle goes on; a message is
// never seen half written, and never converted without being marked.
#include "run/message_cycle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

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

// An Internet message: its header is dropped and its LF line ends become
// CR LF, so its converted bytes differ from the old ones.
std::string internet_letter() {
  return fixture::internet_message(
      "From: Jane Doe <jane@example.org>\nSender: jane@example.org\nSubject: Hello\n\n"
      "Dear Joe,\nall is well.\n");
}

// A letter longer than three of the pieces (64 KB) in which the cycle
// reads the message and writes its copy: its second read and its third
// write come in the middle of the letter, its fourth write, the last,
// carries the padding.
std::string long_letter() {
  std::string m = fixture::plain_message("");
  while (m.size() < 200000) m += "All is well here, and we think of you.\r\n";
  return m;
}

std::string converting(const std::string& name, const fixture::Preamble& p) {
  return "\nConverting " + name + " " + fixture::echo_of(p);
}

// The hidden copies left in the current folder.
std::vector<std::string> copies_left() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().starts_with(".kestrune-copy-")) names.push_back(e.path().filename().string());
  return names;
}

struct FaultCase {
  const char* what;
  Fault fault;
  const char* reason;  // after "kestrune: A.PLX left as it was: "
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

class UnreadableMessageOrUnwritableCopy : public ::testing::TestWithParam<FaultCase> {
 protected:
  ScratchFolder folder_;
  FaultEnv env_;
  RunState run_{env_};
};

TEST_P(UnreadableMessageOrUnwritableCopy, LeavesTheMessageAsItWasAndGoesOn) {
  const FaultCase& c = GetParam();
  const std::string a = long_letter();
  const std::string b = internet_letter();
  put_file("A.PLX", a);
  put_file("B.PLX", b);
  env_.inject(c.fault);

  convert_messages(run_, Settings{});

  EXPECT_EQ(env_.err(), std::string("kestrune: A.PLX left as it was: ") + c.reason + "\n");
  EXPECT_EQ(file_bytes("A.PLX"), a);
  EXPECT_TRUE(run_.marks.archive_set("A.PLX"));
  EXPECT_EQ(copies_left(), std::vector<std::string>{});
  // The next message is converted as usual.
  EXPECT_NE(file_bytes("B.PLX"), b);
  EXPECT_FALSE(run_.marks.archive_set("B.PLX"));
  EXPECT_EQ(env_.out(), std::string(c.fault.op == FaultOp::CREATE_NEW || c.fault.op == FaultOp::OPEN_READ
                                        ? ""
                                        : converting("A.PLX", fixture::plain_preamble())) +
                            converting("B.PLX", fixture::internet_preamble()));
}

const FaultCase kFaults[] = {
    {"copy cannot be created", {.op = FaultOp::CREATE_NEW, .err = EACCES, .path = ".kestrune-copy-*"},
     "cannot write its converted text: Permission denied"},
    {"message cannot be opened", {.op = FaultOp::OPEN_READ, .err = EACCES, .path = "A.PLX"},
     "cannot read A.PLX: Permission denied"},
    {"second read fails", {.op = FaultOp::READ, .nth = 2, .err = EIO, .path = "A.PLX"},
     "cannot read A.PLX: Input/output error"},
    {"first write fails", {.op = FaultOp::APPEND, .err = ENOSPC, .path = ".kestrune-copy-*"},
     "cannot write its converted text: No space left on device"},
    {"third write fails", {.op = FaultOp::APPEND, .nth = 3, .err = EFBIG, .path = ".kestrune-copy-*"},
     "cannot write its converted text: File too large"},
    {"padding write fails", {.op = FaultOp::APPEND, .nth = 4, .err = EIO, .path = ".kestrune-copy-*"},
     "cannot write its converted text: Input/output error"},
    // The mark's first step, the look at the copy it names, fails.
    {"mark fails", {.op = FaultOp::STAMP, .err = EIO, .path = ".kestrune-copy-*"},
     "cannot replace it with its converted text: Input/output error"},
    {"close fails", {.op = FaultOp::CLOSE, .err = EIO, .path = ".kestrune-copy-*"},
     "cannot replace it with its converted text: Input/output error"},
};

INSTANTIATE_TEST_SUITE_P(Faults, UnreadableMessageOrUnwritableCopy, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) name += (*p == ' ') ? '_' : *p;
                           return name;
                         });

TEST(DiskFullDuringConversion, AFullDiskLeavesTheMessageAsItWas) {
  ScratchFolder folder;
  FaultEnv env;
  RunState run(env);
  const std::string a = long_letter();
  put_file("A.PLX", a);
  env.set_disk_space(12000);
  convert_messages(run, Settings{});
  EXPECT_EQ(env.err(), "kestrune: A.PLX left as it was: cannot write its converted text: No space left on device\n");
  EXPECT_EQ(file_bytes("A.PLX"), a);
  EXPECT_TRUE(run.marks.archive_set("A.PLX"));
  EXPECT_EQ(copies_left(), std::vector<std::string>{});
}

TEST(MessageNeverHalfWrittenOrUnmarked, AFailedReplacementKeepsTheOldBytesAndTheMessageNew) {
  ScratchFolder folder;
  FaultEnv env;
  RunState run(env);
  const std::string a = internet_letter();
  put_file("A.PLX", a);
  env.inject({.op = FaultOp::RENAME, .err = EIO, .path = "A.PLX"});
  int marks_of_a = 0;  // records written to the message itself
  env.set_hook([&](FaultOp op, const std::string& path) {
    if (op == FaultOp::WRITE_XATTR && path == "A.PLX") ++marks_of_a;
  });
  convert_messages(run, Settings{});
  env.set_hook(nullptr);
  EXPECT_EQ(env.err(), "kestrune: A.PLX left as it was: cannot replace it with its converted text: Input/output error\n");
  EXPECT_EQ(file_bytes("A.PLX"), a);
  EXPECT_TRUE(run.marks.archive_set("A.PLX"));
  EXPECT_EQ(marks_of_a, 0);  // no mark without the new bytes
}

TEST(MessageNeverHalfWrittenOrUnmarked, AtEveryStepTheMessageIsOldOrConvertedAndMarked) {
  ScratchFolder folder;
  FaultEnv env;
  RunState run(env);
  const std::string old_bytes = internet_letter();
  put_file("A.PLX", old_bytes);
  int steps = 0;
  int old_seen = 0;
  bool bad_state = false;
  std::string first_bad;
  env.set_hook([&](FaultOp, const std::string&) {
    ++steps;
    const std::string now = file_bytes("A.PLX");
    if (now == old_bytes) {
      ++old_seen;
      if (!marks_on_disk::archive_set("A.PLX")) bad_state = true;  // old bytes marked done
    } else if (marks_on_disk::archive_set("A.PLX")) {
      bad_state = true;  // converted bytes still new
    }
    if (bad_state && first_bad.empty()) first_bad = "step " + std::to_string(steps);
  });
  convert_messages(run, Settings{});
  env.set_hook(nullptr);
  EXPECT_FALSE(bad_state) << first_bad;
  EXPECT_GT(old_seen, 0);
  // The end: converted and marked.
  EXPECT_NE(file_bytes("A.PLX"), old_bytes);
  EXPECT_FALSE(run.marks.archive_set("A.PLX"));
  EXPECT_EQ(env.err(), "");
}

// The mail client appends to a message while Kestrune converts it: the
// appended text must survive, and the next run converts all of it.
TEST(MessageChangedDuringItsConversion, IsLeftAsItIsAndNewAndTheNextRunTakesItWhole) {
  ScratchFolder folder;
  FaultEnv env;
  RunState run(env);
  const std::string a = internet_letter();
  const std::string more = "P.S. one more thing.\n";
  put_file("A.PLX", a);
  bool appended = false;
  env.set_hook([&](FaultOp op, const std::string&) {
    // The batch's flush: the conversion is over, its write-back to come.
    if (op != FaultOp::SYNC_FS || appended) return;
    std::ofstream("A.PLX", std::ios::binary | std::ios::app) << more;
    appended = true;
  });
  convert_messages(run, Settings{});
  env.set_hook(nullptr);
  ASSERT_TRUE(appended);
  EXPECT_EQ(env.err(), "kestrune: A.PLX left as it was: another program changed it during its conversion\n");
  EXPECT_EQ(file_bytes("A.PLX"), a + more);
  EXPECT_TRUE(run.marks.archive_set("A.PLX"));

  FaultEnv next;
  RunState next_run(next);
  convert_messages(next_run, Settings{});
  EXPECT_EQ(next.err(), "");
  EXPECT_EQ(file_bytes("A.PLX"), convert_message(fixture::as_bytes(a + more), Settings{}).bytes);
  EXPECT_FALSE(next_run.marks.archive_set("A.PLX"));
}

TEST(MessageOfferedOnceAndOnlyWhenNew, AMarkedMessageIsNeverOpened) {
  ScratchFolder folder;
  FaultEnv env;
  RunState run(env);
  put_file("A.PLX", internet_letter());
  ASSERT_TRUE(marks_on_disk::clear_archive("A.PLX").ok());
  put_file("B.PLX", internet_letter());
  int opened_a = 0;
  env.set_hook([&](FaultOp op, const std::string& path) {
    if (op == FaultOp::OPEN_READ && (path == "A.PLX" || path.ends_with("/A.PLX"))) ++opened_a;
  });
  convert_messages(run, Settings{});
  env.set_hook(nullptr);
  EXPECT_EQ(opened_a, 0);
  EXPECT_EQ(env.out(), converting("B.PLX", fixture::internet_preamble()));
}

// The cycle reads a message and writes its copy in pieces of 64 KB, not
// in the conversion's blocks: a byte lost, doubled or moved where a piece
// ends, or a last piece never written, shows as a copy that differs from
// the conversion of the message held in memory.
TEST(MessageReadAndWrittenInPieces, EveryLengthAroundAPieceEndConvertsAsInMemory) {
  constexpr std::size_t PIECE = 64 * 1024;
  const std::size_t lengths[] = {PIECE - 1, PIECE, PIECE + 1, 2 * PIECE, 3 * PIECE + 1, 200000};
  ScratchFolder folder;
  FaultEnv env;
  RunState run(env);
  std::vector<std::string> messages;
  for (const std::size_t length : lengths) {
    // LF line ends, which become CR LF: the copy is longer than the
    // message, and its pieces end elsewhere than the message's.
    std::string m = fixture::internet_message("From: Jane Doe <jane@example.org>\nSubject: Hello\n\n");
    while (m.size() < length) m += "All is well here, and we think of you.\n";
    m.resize(length);
    put_file("M" + std::to_string(messages.size()) + ".PLX", m);
    messages.push_back(m);
  }
  convert_messages(run, Settings{});
  EXPECT_EQ(env.err(), "");
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE("a message of " + std::to_string(lengths[i]) + " bytes");
    const std::string name = "M" + std::to_string(i) + ".PLX";
    EXPECT_TRUE(file_bytes(name) == convert_message(fixture::as_bytes(messages[i]), Settings{}).bytes);
    EXPECT_FALSE(run.marks.archive_set(name));
  }
}

TEST(MessageOfferedOnceAndOnlyWhenNew, AFileCreatedDuringTheRunIsNotOfferedAgain) {
  // The write-back re-creates the message under its name; the cycle takes
  // each message once.
  ScratchFolder folder;
  FaultEnv env;
  RunState run(env);
  put_file("A.PLX", internet_letter());
  put_file("B.PLX", internet_letter());
  convert_messages(run, Settings{});
  EXPECT_EQ(env.out(), converting("A.PLX", fixture::internet_preamble()) +
                           converting("B.PLX", fixture::internet_preamble()));
}

}  // namespace
}  // namespace kestrune
