// Two runs at once in the same folder (a cron job and a hand run, two
// terminals): they take turns. Several runs started at the same moment,
// many times over, convert every message exactly once and decode every
// attachment once; a run that finds the folder taken says so and waits.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "e2e/harness.h"
#include "faults/fault_suite.h"
#include "convert/block_loop.h"
#include "support/fixture.h"

namespace kestrune::faults {
namespace {

constexpr int ROUNDS = 6;
constexpr int RUNS_AT_ONCE = 4;
constexpr int ROUNDS_WITH_DOWNLOAD_FOLDER = 3;
constexpr std::string_view WAITING = "kestrune: waiting: another run of kestrune is working in this folder\n";

// Whether some process waits for the flock on the folder dir, as
// /proc/locks lists it ("N: -> FLOCK ADVISORY WRITE PID MAJ:MIN:INODE ...").
bool someone_waits_for(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string number, arrow, kind, advisory, mode, pid, where;
    if (!(words >> number >> arrow >> kind >> advisory >> mode >> pid >> where)) continue;
    if (arrow != "->" || kind != "FLOCK") continue;
    if (where.substr(where.rfind(':') + 1) == std::to_string(st.st_ino)) return true;
  }
  return false;
}

// The folder lock as another run holds it.
class HeldLock {
 public:
  explicit HeldLock(const std::string& dir) : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) ADD_FAILURE() << "cannot lock " << dir;
  }
  ~HeldLock() { release(); }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class ConcurrentRuns : public FaultSuite {};

TEST_F(ConcurrentRuns, RunsStartedTogetherTakeTurnsAndConvertEveryMessageExactlyOnce) {
  seed(7007);
  std::size_t waited = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    const Basket& b = basket_of_round(round);
    e2e::TempDir dir;
    lay_out(b, dir.path());
    FolderCheck check(b, dir.path(), tally_);
    const std::vector<const BasketMessage*> left = pending(b, check);
    std::vector<Start> starts(RUNS_AT_ONCE, Start{dir.path(), Launch{}});
    for (Start& s : starts) s.launch.args = b.args();
    const std::vector<Outcome> outcomes = launch_together(starts);
    tally_.runs += outcomes.size();
    tally_.faults += outcomes.size() - 1;  // the runs beside the first

    // One run did all the work; the others, after it, found nothing new.
    int converting = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      const Outcome& o = outcomes[i];
      const std::string context = where(round) + ", run " + std::to_string(i);
      EXPECT_EQ(o.exit_code, 0) << context;
      if (o.out == console_of_run(left)) ++converting;
      else EXPECT_EQ(o.out, console_of_run({})) << context;
      if (o.err == WAITING) ++waited;
      else EXPECT_EQ(o.err, "") << context;
    }
    EXPECT_EQ(converting, 1) << where(round);
    check.check_settled(where(round));
    for (const BasketMessage& m : b.messages)
      if (m.attachment) {
        EXPECT_EQ(copies_of(dir.path(), m.attachment->file_name), 1u) << where(round) << ", " << m.name;
      }
  }
  tally_.more = "runs that waited " + std::to_string(waited);
}

// With one download folder, every attachment arrives there once and none
// is left behind.
TEST_F(ConcurrentRuns, RunsWithADownloadFolderMoveEveryAttachmentThereOnce) {
  seed(7008);
  for (int round = 0; round < ROUNDS_WITH_DOWNLOAD_FOLDER; ++round) {
    const Basket& b = basket_of_round(round);
    e2e::TempDir dir;
    e2e::TempDir dl;
    lay_out(b, dir.path());
    std::vector<Start> starts(RUNS_AT_ONCE, Start{dir.path(), Launch{}});
    for (Start& s : starts) {
      s.launch.args = b.args();
      s.launch.args.push_back("-d" + dl.path());
    }
    const std::vector<Outcome> outcomes = launch_together(starts);
    tally_.runs += outcomes.size();
    tally_.faults += outcomes.size() - 1;
    for (const Outcome& o : outcomes) {
      EXPECT_EQ(o.exit_code, 0) << where(round);
      if (o.err != WAITING) {
        EXPECT_EQ(o.err, "") << where(round);
      }
    }
    // The decode notice names the download folder.
    Settings settings;
    settings.coding = b.coding;
    settings.download_dir = dl.path();
    std::size_t attachments = 0;
    for (const BasketMessage& m : b.messages) {
      if (m.done_before) continue;
      EXPECT_EQ(e2e::read_file(dir / m.name), convert_message(fixture::as_bytes(m.original), settings).bytes)
          << where(round) << ", " << m.name << " is not converted exactly once";
      EXPECT_FALSE(e2e::archive_set(dir / m.name)) << where(round) << ", " << m.name;
      if (!m.attachment) continue;
      ++attachments;
      const std::string& name = m.attachment->file_name;
      EXPECT_EQ(copies_of(dl.path(), name), 1u) << where(round) << ", " << name;
      EXPECT_EQ(e2e::read_file(dl / name), m.attachment->payload) << where(round) << ", " << name;
      EXPECT_EQ(copies_of(dir.path(), name), 0u) << where(round) << ", " << name;
    }
    EXPECT_GE(attachments, 6u);
    EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{}) << where(round);
    EXPECT_EQ(temporaries_in(dl.path()), std::vector<std::string>{}) << where(round);
  }
}

TEST_F(ConcurrentRuns, ARunThatFindsTheFolderTakenSaysSoOnceWaitsAndThenRuns) {
  const Basket& b = basket_for(CODING_WINCIM);
  e2e::TempDir dir;
  lay_out(b, dir.path());
  FolderCheck check(b, dir.path(), tally_);
  const std::vector<const BasketMessage*> left = pending(b, check);
  HeldLock other(dir.path());
  Launch waiting;
  waiting.fault_after = Micros(0);
  // Once the run waits for the lock, the other run ends.
  waiting.fault = [&](pid_t) {
    if (!someone_waits_for(dir.path())) return false;
    other.release();
    return true;
  };
  const Outcome o = run(dir.path(), waiting);
  ++tally_.faults;
  EXPECT_TRUE(o.fault_done);
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.err, WAITING);
  EXPECT_EQ(o.out, console_of_run(left));
  check.check_settled("after the wait");
}

// Waiting is no trap: a stop signal ends the wait, and nothing is touched.
TEST_F(ConcurrentRuns, AStopSignalWhileWaitingEndsTheRunWithNothingTouched) {
  const Basket& b = basket_for(CODING_WINCIM);
  e2e::TempDir dir;
  lay_out(b, dir.path());
  FolderCheck check(b, dir.path(), tally_);
  HeldLock other(dir.path());
  Launch waiting;
  waiting.fault_after = Micros(0);
  waiting.fault = [&](pid_t pid) { return someone_waits_for(dir.path()) && kill(pid, SIGTERM) == 0; };
  const Outcome o = run(dir.path(), waiting);
  ++tally_.faults;
  EXPECT_TRUE(o.fault_done);
  EXPECT_EQ(o.exit_code, 128 + SIGTERM);
  EXPECT_EQ(o.err, std::string(WAITING) +
                       "kestrune: run stopped by SIGTERM: what is not done yet is left for the next run\n");
  EXPECT_EQ(o.out, std::string(e2e::kOpening) + std::string(e2e::kTitle));
  EXPECT_EQ(pending(b, check).size(), b.new_count());
  check.check("stopped while waiting", false);
  other.release();
  settle(b, check, dir.path(), "after the stopped wait");
}

}  // namespace
}  // namespace kestrune::faults
