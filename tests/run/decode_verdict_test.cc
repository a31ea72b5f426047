// What the message cycle does with a decoder's verdict, run after run: a
// failure in the message's own bytes is told and counted once, recorded
// against those bytes, and later runs pass the message over with a note
// and run no decoder on it, until its bytes change; a failure from outside
// the bytes is never recorded, and is tried and counted again on every run.
// And a stop signal as the decoder ends leaves no decoded file: decoded
// files go into place only with their message.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/decoder.h"
#include "platform/interrupt.h"
#include "run/message_cycle.h"
#include "run/scratch_folder.h"
#include "support/encoders.h"
#include "support/fault_env.h"
#include "support/fixture.h"
#include "support/marks_on_disk.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using scratch::file_bytes;
using scratch::put_file;
using scratch::ScratchFolder;

const std::string DATA = fixture::payload(1350, 41);

std::string base64_letter() {
  return fixture::internet_message(
      "From: jane@example.org\nSender: jane@example.org\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"XYZ\"\n\n"
      "--XYZ\nContent-Type: application/pdf; name=\"report.pdf\"\n"
      "Content-Transfer-Encoding: base64\n\n" +
      fixture::base64(DATA) + "--XYZ--\n");
}

// Cut after eleven data lines: uudecode says "Short file", status 2.
std::string uuencoded_cut_short() {
  const std::string whole = fixture::plain_message("Here:\n" + fixture::uuencode("photo.gif", DATA));
  std::size_t cut = whole.find("begin");
  for (int lines = 0; lines < 11; ++lines) cut = whole.find('\n', cut) + 1;
  return whole.substr(0, cut);
}

constexpr std::string_view SHORT_FILE = "uudecode failed with exit status 2: kestrune.mm: Short file";

// Entries of the current folder whose names begin with prefix.
std::vector<std::string> entries_beginning(std::string_view prefix) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().filename().string().starts_with(prefix)) names.push_back(e.path().filename().string());
  return names;
}

// One run of the message phase on env; returns its counted failures.
int run_once(FaultEnv& env, const DecoderTimeLimit& limit = {}) {
  env.clear_console();
  RunState run(env);
  run.decoder_limit = limit;
  convert_messages(run, Settings{});
  return run.report.failures();
}

TEST(FailureInTheMessagesOwnBytes, IsCountedOnceAndLaterRunsPassTheMessageOver) {
  ScratchFolder folder;
  const std::string message = uuencoded_cut_short();
  put_file("A.PLX", message);
  FaultEnv env;

  EXPECT_EQ(run_once(env), 1);
  EXPECT_EQ(env.err(), "kestrune: A.PLX left as it was: " + std::string(SHORT_FILE) + "\n");
  std::string reason;
  EXPECT_EQ(marks_on_disk::mark_state("A.PLX", &reason), MarkState::FAILED);
  EXPECT_EQ(reason, SHORT_FILE);

  for (int later = 0; later < 2; ++later) {
    const int decoders = env.count(FaultOp::RUN_PROCESS);
    EXPECT_EQ(run_once(env), 0);
    EXPECT_EQ(env.count(FaultOp::RUN_PROCESS), decoders);  // no decoder run on the same bytes
    EXPECT_EQ(env.out(), "");                               // not converted: no "Converting" line
    EXPECT_EQ(env.err(), "kestrune: A.PLX left as it came: its attachment could not be decoded (" +
                             std::string(SHORT_FILE) + ")\n");
  }
  EXPECT_EQ(file_bytes("A.PLX"), message);

  // Its bytes changed (saved anew, a line added): it is new, and tried again.
  put_file("A.PLX", message + "\r\n");
  EXPECT_EQ(marks_on_disk::mark_state("A.PLX"), MarkState::NEW);
  const int decoders = env.count(FaultOp::RUN_PROCESS);
  EXPECT_EQ(run_once(env), 1);
  EXPECT_EQ(env.count(FaultOp::RUN_PROCESS), decoders + 1);
  EXPECT_EQ(env.err(), "kestrune: A.PLX left as it was: " + std::string(SHORT_FILE) + "\n");
}

// Where the message's attribute cannot take the record, the folder index
// alone keeps it.
TEST(FailureInTheMessagesOwnBytes, IsKeptByTheIndexWhereTheAttributeCannotBeWritten) {
  ScratchFolder folder;
  put_file("A.PLX", uuencoded_cut_short());
  FaultEnv env;
  env.inject({.op = FaultOp::WRITE_XATTR, .times = 0, .err = ENOTSUP});
  EXPECT_EQ(run_once(env), 1);
  std::string value;
  EXPECT_FALSE(Env::posix().read_xattr("A.PLX", std::string(MARK_ATTR), 1024, &value).ok()) << value;
  EXPECT_EQ(run_once(env), 0);
  EXPECT_EQ(env.err(), "kestrune: A.PLX left as it came: its attachment could not be decoded (" +
                           std::string(SHORT_FILE) + ")\n");
}

// ---- Failures from outside the bytes ----

// A folder of stand-in decoders first on PATH for the test's lifetime.
class StandInDecoders {
 public:
  StandInDecoders() : dir_(test_support::TempFolder::Enter::NO) {
    const char* path = std::getenv("PATH");
    old_ = path ? std::optional<std::string>(path) : std::nullopt;
  }
  ~StandInDecoders() {
    if (old_) setenv("PATH", old_->c_str(), 1);
    else unsetenv("PATH");
  }
  void add(const std::string& name, const std::string& script) {
    const std::string file = dir_.path() + "/" + name;
    put_file(file, "#!/bin/sh\n" + script);
    chmod(file.c_str(), 0755);
  }
  // PATH holds the stand-ins alone (none: no decoder at all), or the
  // stand-ins before the real PATH.
  void use(bool alone) {
    setenv("PATH", (alone ? dir_.path() : dir_.path() + ":" + old_.value_or("/usr/bin:/bin")).c_str(), 1);
  }

 private:
  test_support::TempFolder dir_;
  std::optional<std::string> old_;
};

struct OutsideFailure {
  const char* what;
  std::string message;
  std::function<void(StandInDecoders&, FaultEnv&)> arrange;
  std::string reason;  // after "kestrune: A.PLX left as it was: "
  DecoderTimeLimit limit{};  // the run's decoder time limit
};

void PrintTo(const OutsideFailure& c, std::ostream* os) { *os << c.what; }

class FailureFromOutsideTheBytes : public ::testing::TestWithParam<OutsideFailure> {};

TEST_P(FailureFromOutsideTheBytes, IsNeverRecordedAndIsToldOnEveryRun) {
  const OutsideFailure& c = GetParam();
  ScratchFolder folder;
  put_file("A.PLX", c.message);
  StandInDecoders bin;
  FaultEnv env;
  c.arrange(bin, env);
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE("run " + std::to_string(k));
    EXPECT_EQ(run_once(env, c.limit), 1);
    EXPECT_EQ(env.err(), "kestrune: A.PLX left as it was: " + c.reason + "\n");
    EXPECT_EQ(marks_on_disk::mark_state("A.PLX"), MarkState::NEW);
    EXPECT_EQ(file_bytes("A.PLX"), c.message);
  }
}

const OutsideFailure kOutside[] = {
    {"the decoder missing on PATH", uuencoded_cut_short(), [](StandInDecoders& b, FaultEnv&) { b.use(true); },
     "uudecode not found (install the package sharutils)"},
    {"the time limit", uuencoded_cut_short(),
     [](StandInDecoders& b, FaultEnv&) {
       b.add("uudecode", "sleep 10\n");
       b.use(false);
     },
     "uudecode did not end within 1 second and was stopped",
     {.base_ms = 100, .per_mib_ms = 0}},
    {"free space that cannot be read", uuencoded_cut_short(),
     [](StandInDecoders&, FaultEnv& env) { env.inject({.op = FaultOp::FREE_SPACE, .times = 0, .err = EIO}); },
     "not enough free space to decode: Input/output error"},
    {"uudecode naming a full disk", uuencoded_cut_short(),
     [](StandInDecoders& b, FaultEnv&) {
       b.add("uudecode", "echo 'photo.gif: No space left on device' >&2\nexit 2\n");
       b.use(false);
     },
     "uudecode failed with exit status 2: photo.gif: No space left on device"},
    {"munpack storing nothing as it names a failing disk", base64_letter(),
     [](StandInDecoders& b, FaultEnv&) {
       b.add("munpack", "echo 'report.pdf: Input/output error' >&2\nexit 0\n");
       b.use(false);
     },
     "munpack stored no file"},
    {"uudecode failing with another status", uuencoded_cut_short(),
     [](StandInDecoders& b, FaultEnv&) {
       b.add("uudecode", "exit 8\n");
       b.use(false);
     },
     "uudecode failed with exit status 8"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailureFromOutsideTheBytes, ::testing::ValuesIn(kOutside),
                         [](const ::testing::TestParamInfo<OutsideFailure>& info) {
                           std::string name;
                           for (const char ch : std::string(info.param.what))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// ---- A stop signal as the decoder ends ----

// The signal comes at the first port call after the decoder has ended,
// once its file is made: the file goes with the decoder's private folder,
// and the message stays as it came, new.
TEST(StopSignalAsTheDecoderEnds, LeavesNoDecodedFileAndTheMessageNew) {
  install_stop_signals();
  ScratchFolder folder;
  const std::string message = base64_letter();
  put_file("A.PLX", message);
  FaultEnv env;
  bool decoded = false, raised = false;
  env.set_hook([&](FaultOp op, const std::string&) {
    if (op == FaultOp::RUN_PROCESS) decoded = true;
    else if (decoded && op == FaultOp::FREE_SPACE && !raised) {
      raised = true;
      std::raise(SIGTERM);
    }
  });
  RunState run(env);
  convert_messages(run, Settings{});
  env.set_hook(nullptr);
  ASSERT_TRUE(raised);
  EXPECT_TRUE(interrupted());
  EXPECT_EQ(file_bytes("A.PLX"), message);
  EXPECT_TRUE(marks_on_disk::archive_set("A.PLX"));
  EXPECT_FALSE(fs::exists("report.pdf"));
  EXPECT_EQ(entries_beginning(".kestrune-"), std::vector<std::string>{});
}

// The signal comes as the decoded file is renamed into place, in the
// batch step after the flush: the batch goes on, and the message is put in
// place with its attachment and done.
TEST(StopSignalAsTheDecoderEnds, DuringTheRenamesTheMessageGoesWithItsAttachment) {
  install_stop_signals();
  ScratchFolder folder;
  put_file("A.PLX", base64_letter());
  FaultEnv env;
  bool raised = false;
  env.set_hook([&](FaultOp op, const std::string& path) {
    if (op == FaultOp::RENAME_NEW && path == "report.pdf" && !raised) {
      raised = true;
      std::raise(SIGTERM);
    }
  });
  RunState run(env);
  convert_messages(run, Settings{});
  env.set_hook(nullptr);
  ASSERT_TRUE(raised);
  EXPECT_EQ(file_bytes("report.pdf"), DATA);
  EXPECT_FALSE(marks_on_disk::archive_set("A.PLX"));
  EXPECT_EQ(env.err(), "");
  EXPECT_EQ(entries_beginning(".kestrune-"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrune
