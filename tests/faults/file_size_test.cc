// Writes failing at random points: the program runs under a file-size
// limit (RLIMIT_FSIZE, set between fork and exec) of a random size, so
// every write that would take a file past it fails with EFBIG. Each round
// makes several such runs over one folder, then runs without a limit
// until the folder settles.
#include <cstdint>
#include <map>

#include "e2e/harness.h"
#include "faults/fault_suite.h"

namespace kestrune::faults {
namespace {

constexpr int ROUNDS = 8;
constexpr int LIMITED_RUNS = 4;

class FileSizeLimit : public FaultSuite {};

TEST_F(FileSizeLimit, EveryMessageEndsOriginalOrConvertedOnceWhenWritesFailAtRandomSizes) {
  seed(1001);
  std::size_t left_as_it_was = 0;  // messages the limit kept from being converted
  for (int round = 0; round < ROUNDS; ++round) {
    const Basket& b = basket_of_round(round);
    e2e::TempDir dir;
    lay_out(b, dir.path());
    FolderCheck check(b, dir.path(), tally_);
    for (int k = 0; k < LIMITED_RUNS; ++k) {
      std::map<std::string, MessageState> before;
      for (const BasketMessage& m : b.messages) before[m.name] = check.state_of(m);
      Launch limited;
      limited.args = b.args();
      limited.file_size_limit = uniform<std::uint64_t>(0, largest_conversion(b));
      const std::string context = where(round) + ", run " + std::to_string(k + 1) + ", RLIMIT_FSIZE " +
                                  std::to_string(*limited.file_size_limit);
      const Outcome o = run(dir.path(), limited);
      ++tally_.faults;
      EXPECT_EQ(o.exit_code, exit_code_for(o.err)) << context;
      look(check, context, false, o);
      // A message without attachment needs room for its converted bytes
      // alone (kestrune.tmp, then the copy that replaces it): it is done
      // exactly when they fit, and else stays as it was.
      for (const BasketMessage& m : b.messages) {
        if (m.done_before || m.attachment) continue;
        const MessageState now = check.state_of(m);
        if (m.once.size() <= *limited.file_size_limit) {
          EXPECT_EQ(now, MessageState::CONVERTED_DONE) << context << ": " << m.name << " fits, yet is "
                                                       << state_name(now);
        } else {
          EXPECT_EQ(now, before[m.name]) << context << ": " << m.name << " does not fit, yet changed to "
                                         << state_name(now);
          if (now == MessageState::ORIGINAL_NEW) ++left_as_it_was;
        }
      }
    }
    settle(b, check, dir.path(), where(round));
  }
  // The limits did keep messages back: the runs did meet failing writes.
  EXPECT_GT(left_as_it_was, 0u);
}

}  // namespace
}  // namespace kestrune::faults
