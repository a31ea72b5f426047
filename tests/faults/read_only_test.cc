// A read-only folder. Where the test does not run as root, the folder's
// mode is set to 0555; root writes through such a mode, so there the
// folder is bind-mounted onto itself in a mount namespace of the test
// alone and that mount is made read-only.
//
// A folder that is read-only from the start is refused before any message
// is touched: no done-mark can be kept in it. A folder that turns read-only
// at a random moment of a run leaves every message whole.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "e2e/harness.h"
#include "faults/fault_suite.h"
#include "faults/mounts.h"

namespace kestrune::faults {
namespace {

constexpr int ROUNDS = 24;

class ReadOnlyFolder : public FaultSuite {
 protected:
  void SetUp() override {
    by_mount_ = geteuid() == 0;
    if (!by_mount_) return;
    if (std::string why = enter_private_mounts(); !why.empty())
      GTEST_SKIP() << "running as root, where mode 0555 does not stop writes, and no private mount namespace "
                      "for a read-only bind mount: " << why;
  }

  // Makes dir ready to be turned read-only. Returns why not, or "".
  std::string prepare(const std::string& dir) { return by_mount_ ? bind_onto_itself(dir) : ""; }
  std::string release(const std::string& dir) { return by_mount_ ? unmount(dir) : ""; }

  // Fails while a file in the folder is open for writing (bind mount).
  bool set(const std::string& dir, bool read_only) {
    if (by_mount_) return set_read_only(dir, read_only).empty();
    return chmod(dir.c_str(), read_only ? 0555 : 0755) == 0;
  }

  // What a read-only folder says when a file is created in it.
  std::string refusal() const { return std::strerror(by_mount_ ? EROFS : EACCES); }

  bool by_mount_ = false;
};

TEST_F(ReadOnlyFolder, ARunInAReadOnlyFolderTouchesNoMessage) {
  seed(0);  // nothing is drawn at random here
  const Basket& b = basket_for(CODING_WINCIM);
  e2e::TempDir dir;
  lay_out(b, dir.path());
  ASSERT_EQ(prepare(dir.path()), "");
  FolderCheck check(b, dir.path(), tally_);
  const std::vector<std::string> names = e2e::names_in(dir.path());
  std::vector<ino_t> inodes;
  for (const BasketMessage& m : b.messages) inodes.push_back(e2e::inode_of(dir / m.name));

  ASSERT_TRUE(set(dir.path(), true));
  const Outcome o = run(dir.path(), b);
  ++tally_.faults;
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_EQ(o.out, std::string(e2e::kOpening) + std::string(e2e::kTitle));
  EXPECT_EQ(o.err, "kestrune: cannot keep the done-mark of messages here (cannot make a probe file: " + refusal() +
                       "); nothing was converted\n");
  look(check, "read-only from the start", false, o);
  EXPECT_EQ(e2e::names_in(dir.path()), names);
  for (std::size_t i = 0; i < b.messages.size(); ++i) {
    const BasketMessage& m = b.messages[i];
    EXPECT_EQ(e2e::inode_of(dir / m.name), inodes[i]) << m.name;
    if (!m.done_before) {
      EXPECT_EQ(check.state_of(m), MessageState::ORIGINAL_NEW) << m.name;
    }
  }

  ASSERT_TRUE(set(dir.path(), false));
  settle(b, check, dir.path(), "writable again");
  EXPECT_EQ(release(dir.path()), "");
}

TEST_F(ReadOnlyFolder, AFolderThatTurnsReadOnlyDuringARunLeavesEveryMessageWhole) {
  seed(3003);
  const Micros whole = whole_run_time();
  std::size_t cut_short = 0;  // runs that met the read-only folder before their end
  for (int round = 0; round < ROUNDS; ++round) {
    const Basket& b = basket_of_round(round);
    e2e::TempDir dir;
    lay_out(b, dir.path());
    ASSERT_EQ(prepare(dir.path()), "");
    FolderCheck check(b, dir.path(), tally_);
    Launch turning;
    turning.args = b.args();
    turning.fault_after = Micros(uniform<long long>(0, whole.count()));
    const std::string path = dir.path();
    turning.fault = [this, &path](pid_t) { return set(path, true); };
    const std::string context =
        where(round) + ", read-only after " + std::to_string(turning.fault_after->count()) + " us";
    const Outcome o = run(dir.path(), turning);
    if (o.fault_done) {
      ++tally_.faults;
      ++cut_short;
    }
    // 2: it turned read-only before the program could try a done-mark.
    EXPECT_TRUE(o.exit_code == exit_code_for(o.err) || o.exit_code == 2) << context << ": exit " << o.exit_code;
    look(check, context, o.fault_done, o);
    ASSERT_TRUE(set(dir.path(), false)) << context;
    settle(b, check, dir.path(), context + ", writable again");
    EXPECT_EQ(release(dir.path()), "") << context;
  }
  EXPECT_GT(cut_short, 0u);
}

}  // namespace
}  // namespace kestrune::faults
