// The console as cron jobs and scripts leave it: standard descriptors
// closed (kestrune >&-), a pipe whose reader stops early (kestrune | head),
// standard output redirected into the in-basket itself while a download
// is still being written there. In every case each message is converted
// exactly once, no console text lands in a message, the run goes on to
// its end, and no file is moved half-made.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include "e2e/harness.h"
#include "faults/fault_suite.h"

namespace kestrune::faults {
namespace {

class Console : public FaultSuite {};

TEST_F(Console, ClosedStandardDescriptorsLeaveEveryMessageConvertedOnce) {
  const struct {
    const char* what;
    std::vector<int> closed;
  } cases[] = {
      {"standard input closed", {0}},
      {"standard output closed", {1}},
      {"standard error closed", {2}},
      {"all three closed", {0, 1, 2}},
  };
  int round = 0;
  for (const auto& c : cases) {
    const Basket& b = basket_of_round(round++);
    e2e::TempDir dir;
    lay_out(b, dir.path());
    FolderCheck check(b, dir.path(), tally_);
    const std::vector<const BasketMessage*> left = pending(b, check);
    Launch l;
    l.args = b.args();
    l.closed_fds = c.closed;
    // What each closed descriptor leads to while the program runs (looked
    // at every 100 microseconds once it executes): /dev/null, and never a
    // file or the folder of the run.
    std::map<int, std::set<std::string>> seen;
    l.fault_after = Micros(0);
    l.fault = [&](pid_t pid) {
      const std::string proc = "/proc/" + std::to_string(pid);
      char target[4096];
      const ssize_t exe = readlink((proc + "/exe").c_str(), target, sizeof target);
      if (exe <= 0 || std::string(target, static_cast<std::size_t>(exe)) != KESTRUNE_BINARY) return false;
      for (int fd : c.closed) {
        const ssize_t n = readlink((proc + "/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
        if (n > 0) seen[fd].insert(std::string(target, static_cast<std::size_t>(n)));
      }
      return false;
    };
    const Outcome o = run(dir.path(), l);
    ++tally_.faults;
    for (int fd : c.closed) {
      EXPECT_EQ(seen[fd].count("/dev/null"), 1u) << c.what << ", descriptor " << fd;
      for (const std::string& target : seen[fd])
        EXPECT_NE(target.rfind(dir.path(), 0), 0u) << c.what << ": descriptor " << fd << " led to " << target;
    }
    const bool no_output = std::find(c.closed.begin(), c.closed.end(), 1) != c.closed.end();
    EXPECT_EQ(o.exit_code, 0) << c.what;
    EXPECT_EQ(o.out, no_output ? std::string() : console_of_run(left)) << c.what;
    EXPECT_EQ(o.err, "") << c.what;
    check.check_settled(c.what);
  }
}

TEST_F(Console, APipeClosedEarlyLetsTheRunGoOnToItsEnd) {
  int round = 0;
  for (const std::size_t keep : {std::size_t{1}, std::size_t{1500}}) {
    const std::string context = "reader stops after " + std::to_string(keep) + " bytes";
    const Basket& b = basket_of_round(round++);
    e2e::TempDir dir;
    lay_out(b, dir.path());
    FolderCheck check(b, dir.path(), tally_);
    const std::vector<const BasketMessage*> left = pending(b, check);
    Launch l;
    l.args = b.args();
    l.stdout_read_limit = keep;
    const Outcome o = run(dir.path(), l);
    ++tally_.faults;
    EXPECT_EQ(o.exit_code, 0) << context;
    EXPECT_EQ(o.err, "") << context;
    const std::string whole = console_of_run(left);
    EXPECT_GE(o.out.size(), keep) << context;
    // The reader stopped before the end: the rest went nowhere.
    EXPECT_LT(o.out.size(), whole.size()) << context;
    EXPECT_EQ(o.out, whole.substr(0, o.out.size())) << context;
    // Converted to the end, kestrune.tmp and the decoders' folders gone.
    check.check_settled(context);
  }
}

// The user's shell writes the run's console into the in-basket, and a
// download is still coming in there: neither is moved away half-made.
TEST_F(Console, FilesStillBeingWrittenStayInTheFolderWhole) {
  const Basket& b = basket_for(CODING_WINCIM);
  e2e::TempDir dir;
  e2e::TempDir dl;
  lay_out(b, dir.path());
  FolderCheck check(b, dir.path(), tally_);
  const std::vector<const BasketMessage*> left = pending(b, check);
  const std::string part = dir / "download.part";
  std::string written;
  Launch l;
  l.args = {"-d" + dl.path()};
  l.stdout_file = "console.txt";
  l.fault_after = Micros(0);
  // Never "takes effect": a chunk more every time, to the end of the run.
  l.fault = [&](pid_t) {
    const std::string chunk = "chunk " + std::to_string(written.size()) + "\n";
    std::ofstream(part, std::ios::binary | std::ios::app) << chunk;
    written += chunk;
    return false;
  };
  const Outcome o = run(dir.path(), l);
  ++tally_.faults;
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.err, "kestrune: console.txt not moved: this run's console is written to it\n"
                   "kestrune: download.part not moved: it was written to during this run and may not be complete yet\n");
  EXPECT_EQ(e2e::read_file(dir / "console.txt"), console_of_run(left));
  EXPECT_EQ(e2e::read_file(part), written);
  EXPECT_FALSE(e2e::exists(dl / "console.txt"));
  EXPECT_FALSE(e2e::exists(dl / "download.part"));
  for (const BasketMessage& m : b.messages)
    if (m.attachment) {
      EXPECT_EQ(e2e::read_file(dl / m.attachment->file_name), m.attachment->payload) << m.name;
    }

  // Once the download is complete, the next run moves it.
  Launch again;
  again.args = {"-d" + dl.path()};
  const Outcome next = run(dir.path(), again);
  EXPECT_EQ(next.exit_code, 0);
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(e2e::read_file(dl / "download.part"), written);
  EXPECT_EQ(e2e::read_file(dl / "console.txt"), console_of_run(left));
  EXPECT_FALSE(e2e::exists(part));
}

}  // namespace
}  // namespace kestrune::faults
