// The write-back decisions at the end of a message's cycle, by what the
// conversion found: the message ends up written back or as it was, marked
// done or still new.
#include "run/finish_message.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <filesystem>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "platform/env.h"
#include "run/scratch_folder.h"
#include "run/write_back.h"
#include "support/fault_env.h"

namespace kestrune {
namespace {

using scratch::file_bytes;
using scratch::put_file;
using scratch::ScratchFolder;

constexpr const char* kMessage = "A.PLX";
constexpr const char* kOld = "the message as it came, with no attachment start in it\r\n";
constexpr const char* kConverted = "the converted message                                   \r\n";

// The message's converted copy, as the conversion leaves it.
void write_copy(ConvertedCopy& copy) {
  ASSERT_TRUE(copy.create().ok());
  const std::string text = kConverted;
  ASSERT_TRUE(copy.append(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())).ok());
}

// The hidden files left in the current folder.
std::vector<std::string> hidden_files() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().starts_with(".kestrune-copy-")) names.push_back(e.path().filename().string());
  return names;
}

enum class Outcome { WRITTEN_BACK_AND_DONE, WRITTEN_BACK_WAITING, UNTOUCHED_STILL_NEW };

struct DecisionCase {
  const char* what;
  BodyCoding coding;
  const char* attach_name;
  const char* file_name;  // the attachment file put in the folder, or null
  std::size_t file_size;
  Outcome outcome;
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.what; }

class WriteBackEndState : public ::testing::TestWithParam<DecisionCase> {
 protected:
  ScratchFolder folder_;
};

TEST_P(WriteBackEndState, EndsInTheStateTheConversionCallsFor) {
  const DecisionCase& c = GetParam();
  FaultEnv env;  // the real files, the console captured
  RunState run(env);
  put_file(kMessage, kOld);
  if (c.file_name) put_file(c.file_name, std::string(c.file_size, 'x'));
  ConvState state;
  state.body_coding = c.coding;
  state.attach_name.assign(c.attach_name);
  auto block = std::make_unique<Block>();

  {
    WriteBackBatch batch(run);
    ConvertedCopy copy(env, kMessage);
    write_copy(copy);
    finish_message(run, *block, MessageToFinish{copy, state}, "", batch);
  }

  switch (c.outcome) {
    case Outcome::WRITTEN_BACK_AND_DONE:
      EXPECT_EQ(file_bytes(kMessage), kConverted);
      EXPECT_FALSE(run.marks.archive_set(kMessage));
      break;
    case Outcome::WRITTEN_BACK_WAITING: {
      EXPECT_EQ(file_bytes(kMessage), kConverted);
      EXPECT_TRUE(run.marks.archive_set(kMessage));
      std::string waits_for;
      EXPECT_TRUE(run.marks.waiting(kMessage, &waits_for));
      EXPECT_EQ(waits_for, c.attach_name);
      break;
    }
    case Outcome::UNTOUCHED_STILL_NEW:
      EXPECT_EQ(file_bytes(kMessage), kOld);
      EXPECT_TRUE(run.marks.archive_set(kMessage));
      EXPECT_FALSE(run.marks.waiting(kMessage, nullptr));
      break;
  }
  EXPECT_EQ(hidden_files(), std::vector<std::string>{});  // in place, or gone
}

const DecisionCase kDecisions[] = {
    {"plain text", BC_PLAIN, "", nullptr, 0, Outcome::WRITTEN_BACK_AND_DONE},
    {"quoted printable", BC_QUOTED, "", nullptr, 0, Outcome::WRITTEN_BACK_AND_DONE},
    {"named attachment missing", BC_QUOTED, "a.zip", nullptr, 0, Outcome::WRITTEN_BACK_WAITING},
    {"named attachment of 199 bytes", BC_QUOTED, "a.zip", "a.zip", 199, Outcome::WRITTEN_BACK_WAITING},
    {"named attachment of 200 bytes", BC_QUOTED, "a.zip", "a.zip", 200, Outcome::WRITTEN_BACK_AND_DONE},
    {"plain text naming a long file", BC_PLAIN, "abcdefghijklm.zip", "abcdefgh.zip", 200,
     Outcome::WRITTEN_BACK_AND_DONE},
    {"uuencoded file of 199 bytes", BC_UUENCODE, "photo.gif", "photo.gif", 199, Outcome::UNTOUCHED_STILL_NEW},
    // The message holds no encoded text, so the decoder stores nothing: an
    // older file of the attachment's name does not count.
    {"uuencoded file of 200 bytes not decoded", BC_UUENCODE, "photo.gif", "photo.gif", 200,
     Outcome::UNTOUCHED_STILL_NEW},
    {"uuencoded file missing", BC_UUENCODE, "photo.gif", nullptr, 0, Outcome::UNTOUCHED_STILL_NEW},
    {"base64 under its short name not decoded", BC_BASE64, "abcdefghijklm.zip", "abcdefgh.zip", 5000,
     Outcome::UNTOUCHED_STILL_NEW},
    {"base64 only under its long name", BC_BASE64, "abcdefghijklm.zip", "abcdefghijklm.zip", 5000,
     Outcome::UNTOUCHED_STILL_NEW},
    {"base64 without a name not decoded", BC_BASE64, "", nullptr, 0, Outcome::UNTOUCHED_STILL_NEW},
};

INSTANTIATE_TEST_SUITE_P(Cases, WriteBackEndState, ::testing::ValuesIn(kDecisions),
                         [](const ::testing::TestParamInfo<DecisionCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) name += (*p == ' ') ? '_' : *p;
                           return name;
                         });

TEST(FailedWriteBack, AFailedFirstWriteBackEndsTheMessagesCycle) {
  // A message naming an attachment that is there: written back, then written
  // back and marked. When the first write-back fails, nothing more is tried.
  ScratchFolder folder;
  FaultEnv env;
  RunState run(env);
  put_file(kMessage, kOld);
  put_file("a.zip", std::string(200, 'x'));
  ConvState state;
  state.body_coding = BC_QUOTED;
  state.attach_name.assign("a.zip");
  env.inject({.op = FaultOp::RENAME, .err = EIO, .path = kMessage});
  auto block = std::make_unique<Block>();

  {
    WriteBackBatch batch(run);
    ConvertedCopy copy(env, kMessage);
    write_copy(copy);
    finish_message(run, *block, MessageToFinish{copy, state}, "", batch);
  }

  EXPECT_EQ(env.err(), "kestrune: A.PLX left as it was: cannot replace it with its converted text: Input/output error\n");
  EXPECT_EQ(file_bytes(kMessage), kOld);
  EXPECT_TRUE(run.marks.archive_set(kMessage));
  EXPECT_EQ(env.count(FaultOp::RENAME), 1);
  EXPECT_EQ(hidden_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrune
