// A full small file system: the basket lies in a tmpfs of its own, in a
// mount namespace of the test alone, sized to the basket and a random
// amount of room more, so that the run fills it up and writes fail with
// ENOSPC. Two runs in the full file system, then it is made large and the
// folder runs until it settles.
#include <cstdint>

#include "e2e/harness.h"
#include "faults/fault_suite.h"
#include "faults/mounts.h"
#include "marks/done_marks.h"
#include "platform/env.h"
#include "report/report.h"

namespace kestrune::faults {
namespace {

constexpr int ROUNDS = 12;
constexpr int FULL_RUNS = 2;
constexpr std::uint64_t ROOMY = 64 << 20;

class FullFileSystem : public FaultSuite {
 protected:
  void SetUp() override {
    if (std::string why = enter_private_mounts(); !why.empty())
      GTEST_SKIP() << "no private mount namespace to mount a small tmpfs in: " << why;
  }
};

// Unmounts the tmpfs before its folder is removed.
struct Mounted {
  std::string dir;
  ~Mounted() {
    if (!dir.empty()) unmount(dir);
  }
};

TEST_F(FullFileSystem, EveryMessageEndsOriginalOrConvertedOnceWhenTheFileSystemFillsUp) {
  seed(2002);
  std::size_t held_back = 0;  // messages still new after the runs in a full file system
  for (int round = 0; round < ROUNDS; ++round) {
    const Basket& b = basket_of_round(round);
    e2e::TempDir dir;
    if (std::string why = mount_tmpfs(dir.path(), ROOMY); !why.empty())
      GTEST_SKIP() << "cannot mount a tmpfs: " << why;
    Mounted mounted{dir.path()};
    if (round == 0) {
      Report report(Env::posix());
      if (Status s = DoneMarks(Env::posix(), report).check_archive_support(dir.path()); !s.ok())
        GTEST_SKIP() << "this tmpfs keeps no user extended attributes (a kernel before 6.6), so no done-mark: "
                     << s.message();
    }
    lay_out(b, dir.path());
    FolderCheck check(b, dir.path(), tally_);
    const std::uint64_t room = uniform<std::uint64_t>(0, 3 * largest_conversion(b));
    ASSERT_EQ(resize_tmpfs(dir.path(), bytes_used(dir.path()) + room), "");
    for (int k = 1; k <= FULL_RUNS; ++k) {
      const std::string context =
          where(round) + ", run " + std::to_string(k) + ", " + std::to_string(room) + " bytes of room";
      const Outcome o = run(dir.path(), b);
      ++tally_.faults;
      EXPECT_EQ(o.exit_code, exit_code_for(o.err)) << context;
      look(check, context, false, o);
    }
    held_back += check.census()[MessageState::ORIGINAL_NEW];
    ASSERT_EQ(resize_tmpfs(dir.path(), ROOMY), "");
    settle(b, check, dir.path(), where(round) + ", room again");
  }
  // The file system did fill up: some messages had to wait.
  EXPECT_GT(held_back, 0u);
}

}  // namespace
}  // namespace kestrune::faults
