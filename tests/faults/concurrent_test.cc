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
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "e2e/harness.h"
#include "faults/fault_suite.h"
#include "convert/block_loop.h"
#include "support/fixture.h"

namespace kestrune::faults {
namespace {

constexpr int ROUNDS = 6;
constexpr int RUNS_AT_ONCE = 4;
constexpr int ROUNDS_WITH_DOWNLOAD_FOLDER = 3;
constexpr int ROUNDS_EACH_OTHERS_DOWNLOAD_FOLDER = 4;
constexpr std::string_view WAITING = "kestrune: waiting: another run of kestrune is working in this folder\n";
// Longer than any round of runs takes here: past it the test process ends
// (SIGALRM) instead of waiting for ever on runs that wait for each other.
constexpr unsigned DEADLOCK_ALARM_SECONDS = 120;

std::string waiting_for_download_folder(const std::string& dl) {
  return "kestrune: waiting: another run of kestrune is working in the download folder " + dl + "\n";
}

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

// The folder lock as another run holds it. With try_only it is taken only
// when free at once (held() tells).
class HeldLock {
 public:
  explicit HeldLock(const std::string& dir, bool try_only = false)
      : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0 && flock(fd_, LOCK_EX | (try_only ? LOCK_NB : 0)) != 0) release();
    if (fd_ < 0 && !try_only) ADD_FAILURE() << "cannot lock " << dir;
  }
  bool held() const { return fd_ >= 0; }
  ~HeldLock() { release(); }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Two new folders, the one that every run locks first (by device and
// inode) before the other.
std::pair<std::unique_ptr<e2e::TempDir>, std::unique_ptr<e2e::TempDir>> folders_in_lock_order() {
  auto a = std::make_unique<e2e::TempDir>();
  auto b = std::make_unique<e2e::TempDir>();
  struct stat sa, sb;
  if (stat(a->path().c_str(), &sa) != 0 || stat(b->path().c_str(), &sb) != 0) ADD_FAILURE() << "stat";
  if (std::make_pair(sa.st_dev, sa.st_ino) > std::make_pair(sb.st_dev, sb.st_ino)) std::swap(a, b);
  return {std::move(a), std::move(b)};
}

// Whether every line of err is a waiting line (for this folder, or for the
// download folder dl) or one for a file that the other run put here while
// this one waited, and that the move leaves for a later run.
bool only_lines_of_taking_turns(const std::string& err, const std::string& dl) {
  constexpr std::string_view LEFT = " not moved: it was written to during this run and may not be complete yet\n";
  constexpr std::string_view PREFIX = "kestrune: ";
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = err.find('\n', at);
    if (end == std::string::npos) return false;
    const std::string line = err.substr(at, end + 1 - at);
    const bool left = line.size() > PREFIX.size() + LEFT.size() && line.starts_with(PREFIX) &&
                      line.ends_with(LEFT) && line.find('\n') == line.size() - 1;
    if (line != WAITING && line != waiting_for_download_folder(dl) && !left) return false;
    at = end + 1;
  }
  return true;
}

class ConcurrentRuns : public FaultSuite {
 protected:
  // After the runs: every message of b in dir converted exactly once for
  // the download folder dl, and marked done.
  void expect_converted_once(const Basket& b, const std::string& dir, const std::string& dl,
                             const std::string& context) {
    Settings settings;
    settings.coding = b.coding;
    settings.download_dir = dl;
    for (const BasketMessage& m : b.messages) {
      if (m.done_before) continue;
      EXPECT_EQ(e2e::read_file(dir + "/" + m.name), convert_message(fixture::as_bytes(m.original), settings).bytes)
          << context << ", " << m.name << " is not converted exactly once";
      EXPECT_FALSE(e2e::archive_set(dir + "/" + m.name)) << context << ", " << m.name;
    }
  }
};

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
    expect_converted_once(b, dir.path(), dl.path(), where(round));
    std::size_t attachments = 0;
    for (const BasketMessage& m : b.messages) {
      if (m.done_before || !m.attachment) continue;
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

// Two in-baskets, each the other's download folder, with runs in both at
// once: a run that holds its folder never waits for a folder that comes
// before it, so the two take turns instead of waiting for each other for
// ever; each message is converted once, the bystander file ends up in one
// of the two folders, once from each, and each attachment once or, where
// both runs decoded it before either moved it, twice.
TEST_F(ConcurrentRuns, InBasketsThatAreEachOthersDownloadFolderTakeTurns) {
  for (int round = 0; round < ROUNDS_EACH_OTHERS_DOWNLOAD_FOLDER; ++round) {
    const Basket& b = basket_of_round(round);
    e2e::TempDir x;
    e2e::TempDir y;
    lay_out(b, x.path());
    lay_out(b, y.path());
    std::vector<Start> starts{Start{x.path(), Launch{}}, Start{y.path(), Launch{}}};
    starts[0].launch.args = b.args();
    starts[0].launch.args.push_back("-d" + y.path());
    starts[1].launch.args = b.args();
    starts[1].launch.args.push_back("-d" + x.path());
    alarm(DEADLOCK_ALARM_SECONDS);
    const std::vector<Outcome> outcomes = launch_together(starts);
    alarm(0);
    tally_.runs += outcomes.size();
    ++tally_.faults;
    const std::string downloads[] = {y.path(), x.path()};
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      EXPECT_EQ(outcomes[i].exit_code, 0) << where(round) << ", run " << i;
      EXPECT_TRUE(only_lines_of_taking_turns(outcomes[i].err, downloads[i]))
          << where(round) << ", run " << i << ": " << outcomes[i].err;
    }
    expect_converted_once(b, x.path(), y.path(), where(round));
    expect_converted_once(b, y.path(), x.path(), where(round));
    // The bystander file, from both folders, twice. An attachment is in
    // both baskets: decoded by the run that converts it first, it is not
    // stored again by the other where its bytes lie there already (moved
    // in by the first run); where both decoded it before either moved,
    // each stored it.
    std::map<std::string, std::size_t> attachments;
    for (const BasketMessage& m : b.messages)
      if (!m.done_before && m.attachment) attachments[m.attachment->file_name] = 1;
    for (const auto& [name, once] : attachments) {
      const std::size_t copies = copies_of(x.path(), name) + copies_of(y.path(), name);
      EXPECT_TRUE(copies == once || copies == 2 * once) << where(round) << ", " << name << ": " << copies;
    }
    EXPECT_EQ(copies_of(x.path(), b.bystander_name) + copies_of(y.path(), b.bystander_name), 2u) << where(round);
    EXPECT_EQ(temporaries_in(x.path()), std::vector<std::string>{}) << where(round);
    EXPECT_EQ(temporaries_in(y.path()), std::vector<std::string>{}) << where(round);
  }
}

// The same, step by step, with the download folder held by another run.
// One that comes first in the lock order is waited for with the run's own
// folder let go; one that comes after, with it held, so that no other run
// slips into it between the phases. Either way the run then does its work.
TEST_F(ConcurrentRuns, ARunWaitingForTheDownloadFolderHoldsItsOwnOnlyWhenThatLocksLater) {
  const Basket& b = basket_for(CODING_WINCIM);
  for (const bool download_first : {true, false}) {
    const std::string context = download_first ? "download folder locked first" : "download folder locked later";
    auto [first, second] = folders_in_lock_order();
    const std::string dl = download_first ? first->path() : second->path();
    const std::string dir = download_first ? second->path() : first->path();
    lay_out(b, dir);
    HeldLock other(dl);
    std::optional<bool> own_folder_held;
    Launch waiting;
    waiting.args = {"-d" + dl};
    waiting.fault_after = Micros(0);
    waiting.fault = [&](pid_t) {
      if (!someone_waits_for(dl)) return false;
      HeldLock probe(dir, true);
      own_folder_held = !probe.held();
      probe.release();
      other.release();
      return true;
    };
    const Outcome o = run(dir, waiting);
    ++tally_.faults;
    EXPECT_TRUE(o.fault_done) << context;
    EXPECT_EQ(own_folder_held, std::optional<bool>(!download_first)) << context;
    EXPECT_EQ(o.exit_code, 0) << context;
    EXPECT_EQ(o.err, waiting_for_download_folder(dl)) << context;
    expect_converted_once(b, dir, dl, context);
  }
}

}  // namespace
}  // namespace kestrune::faults
