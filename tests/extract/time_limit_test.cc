// A decoder that never ends: a stand-in named uudecode, first on PATH,
// that starts a sleep and waits for it. The run goes on past it after the
// time limit (made short here), the message stays as it came and new, and
// nothing the stand-in wrote or started is left.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "extract_support.h"
#include "commands/decoder.h"
#include "convert/block_loop.h"
#include "run/run.h"
#include "support/fault_env.h"
#include "support/fixture.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using extract_test::WorkFolder;
using extract_test::read_file;
using extract_test::tree;
using extract_test::write_file;

// Whether the process is gone (or a zombie that only waits to be reaped).
bool ended(const std::string& pid) {
  const std::string stat = read_file("/proc/" + pid + "/stat");
  if (stat.empty()) return true;
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST(DecoderThatNeverEnds, IsStoppedWithWhatItStartedAndTheMessageStaysAsItCame) {
  WorkFolder f;
  fs::create_directory(f.at("bin"));
  const std::string pid_file = f.at("sleeper.pid");
  // It writes a part of a file first: that must not be kept either.
  write_file(f.at("bin/uudecode"), "#!/bin/sh\necho part > photo.gif\nsleep 600 &\necho $! > " + pid_file +
                                       "\nwait\n");
  fs::permissions(f.at("bin/uudecode"), fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  extract_test::ScopedVariable on_path("PATH", f.at("bin") + ":" + (path ? path : ""));

  const std::string message = fixture::plain_message(
      "Here it is:\n" + fixture::uuencode("photo.gif", fixture::payload(900, 3)));
  write_file("A.PLX", message);
  const std::string console = "\nConverting A.PLX " +
                              convert_message(fixture::as_bytes(message), Settings{}).console +
                              "\n\nOpening A.PLX for unpacking  UUENCODE ";
  std::string log;
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE("run " + std::to_string(k));
    FaultEnv env;
    RunState state(env);
    state.decoder_limit = {.base_ms = 200, .per_mib_ms = 0};
    const std::vector<std::string> args;
    run(state, args);
    EXPECT_EQ(env.out(), "\n\n\n\n\n\n\n\n\nKestrune V1.6  INTERNET Header remover, MIME decoder for WINCIM/DOSCIM," +
                             console + "\n\n    Kestrune finished\n");
    EXPECT_EQ(env.err(), "kestrune: A.PLX left as it was: uudecode did not end within 1 second and was stopped\n");
    EXPECT_EQ(state.report.failures(), 1);
    log += ".\nOpening A.PLX for unpacking\nUUENCODE\n";
    EXPECT_EQ(read_file("A.PLX"), message);
    EXPECT_TRUE(state.marks.archive_set("A.PLX"));
    EXPECT_EQ(read_file("mlog"), log);
    // No photo.gif, no private folder: nothing of the stand-in is kept.
    EXPECT_EQ(tree(f.work()), (std::vector<std::string>{"A.PLX", "kestrune.mm", "mlog"}));
    const std::string sleeper = read_file(pid_file);
    ASSERT_FALSE(sleeper.empty());
    // Killed with its group; init reaps it in its own time.
    const std::string pid = sleeper.substr(0, sleeper.find('\n'));
    for (int tries = 0; tries < 500 && !ended(pid); ++tries) ::usleep(10'000);
    EXPECT_TRUE(ended(pid)) << pid;
    fs::remove(pid_file);
  }
}

TEST(DecoderTimeLimit, GrowsWithTheInputByTheMiB) {
  const DecoderTimeLimit limit{.base_ms = 60'000, .per_mib_ms = 1'000};
  EXPECT_EQ(decoder_time_limit_ms(limit, 0), 60'000);
  EXPECT_EQ(decoder_time_limit_ms(limit, 1), 61'000);
  EXPECT_EQ(decoder_time_limit_ms(limit, 1024 * 1024), 61'000);
  EXPECT_EQ(decoder_time_limit_ms(limit, 1024 * 1024 + 1), 62'000);
  EXPECT_EQ(decoder_time_limit_ms(limit, 100ull * 1024 * 1024), 160'000);
}

}  // namespace
}  // namespace kestrune
