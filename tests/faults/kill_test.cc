// The process killed (the store of originals among the steps it cuts
// short): each run gets SIGKILL (with every process it started)
// at a random moment between its start and the time a whole run takes
// here (widened as a round goes on), and the folder is run again, with more
// such kills, until a run completes. The folder is checked after every kill, and once the runs
// have settled.
#include <cstdlib>

#include "e2e/harness.h"
#include "faults/fault_suite.h"
#include "marks/done_mark.h"
#include "platform/content_hash.h"

namespace kestrune::faults {
namespace {

constexpr std::size_t DEFAULT_KILLS = 200;
// A round that sees this many runs killed without one completing is stuck.
constexpr int MAX_RUNS_PER_ROUND = 100;

// Hidden temporaries with this prefix: copies a write-back had under way,
// or folder indexes a done-mark was writing.
std::size_t temps_in(const std::string& dir, std::string_view prefix) {
  std::size_t n = 0;
  for (const std::string& name : e2e::names_in(dir)) n += name.starts_with(prefix);
  return n;
}

// Messages still as they came whose original the store holds already: a
// kill between the link into the store and the message's rename.
std::size_t kept_before_rename(const Basket& b, const std::string& dir) {
  std::size_t n = 0;
  for (const BasketMessage& m : b.messages) {
    if (m.done_before || m.once == m.original || e2e::read_file(dir + "/" + m.name) != m.original) continue;
    ContentHasher hasher;
    hasher.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(m.original.data()),
                                                m.original.size()));
    n += e2e::exists(dir + "/.kestrune.originals/" + hash_hex(hasher.digest()));
  }
  return n;
}

std::size_t kills_wanted() {
  if (const char* s = std::getenv("KESTRUNE_FAULT_KILLS"); s && *s) return std::strtoul(s, nullptr, 10);
  return DEFAULT_KILLS;
}

// The kills are shared out among a few test cases, so that the suite
// reports progress (one finished case at a time) well within 30 seconds,
// and the cases can run side by side. Each case draws from its own stream
// of the seed.
constexpr int SHARDS = 8;

class KilledRun : public FaultSuite, public ::testing::WithParamInterface<int> {};

TEST_P(KilledRun, EveryMessageEndsOriginalOrConvertedOnceWhenKilledAtRandomMoments) {
  const int shard = GetParam();
  seed(5005);
  rng_.seed(seed_ + static_cast<unsigned>(shard));
  std::printf("shard %d of %d draws from seed %u + %d\n", shard + 1, SHARDS, seed_, shard);
  const Micros whole = whole_run_time();
  std::printf("a whole run takes %lld microseconds here\n", static_cast<long long>(whole.count()));
  const std::size_t wanted = (kills_wanted() + SHARDS - 1) / SHARDS;
  std::size_t in_write_back = 0;  // kills that caught a write-back between its copy and its rename
  std::size_t in_index = 0;       // kills that caught a folder index being written
  std::size_t in_store = 0;       // kills between an original's link into the store and its rename
  for (int round = 0; tally_.faults < wanted; ++round) {
    const Basket& b = basket_of_round(round);
    e2e::TempDir dir;
    lay_out(b, dir.path());
    FolderCheck check(b, dir.path(), tally_);
    bool completed = false;
    for (int k = 1; k <= MAX_RUNS_PER_ROUND && !completed; ++k) {
      Launch killed;
      killed.args = b.args();
      killed.fault_after = fault_moment(whole, k);
      killed.fault = kill_group;
      const std::string context = where(round) + ", run " + std::to_string(k) + ", SIGKILL after " +
                                  std::to_string(killed.fault_after->count()) + " us";
      const std::size_t copies_before = temps_in(dir.path(), ".kestrune-copy-");
      const std::size_t indexes_before = temps_in(dir.path(), ".kestrune-index-");
      const std::size_t kept_before = kept_before_rename(b, dir.path());
      const std::vector<const BasketMessage*> left = pending(b, check);
      const Outcome o = run(dir.path(), killed);
      if (o.killed) {
        ++tally_.faults;
        in_write_back += temps_in(dir.path(), ".kestrune-copy-") > copies_before;
        in_index += temps_in(dir.path(), ".kestrune-index-") > indexes_before;
        in_store += kept_before_rename(b, dir.path()) > kept_before;
        look(check, context, true, o);
        continue;
      }
      // The run got to its end before its kill: everything is done.
      completed = true;
      EXPECT_EQ(o.exit_code, 0) << context;
      EXPECT_EQ(o.out, console_of_run(left)) << context;
      EXPECT_EQ(o.err, "") << context;
      if (!check.check_settled(context + ", completed"))
        ADD_FAILURE() << context << ": the run printed on standard error:\n" << o.err;
    }
    ASSERT_TRUE(completed) << where(round) << ": no run completed in " << MAX_RUNS_PER_ROUND << " runs";
    settle(b, check, dir.path(), where(round));
  }
  tally_.more = "kills inside a write-back " + std::to_string(in_write_back) + ", inside an index update " +
                std::to_string(in_index) + ", with an original kept before its rename " + std::to_string(in_store);
}

INSTANTIATE_TEST_SUITE_P(Shards, KilledRun, ::testing::Range(0, SHARDS),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Shard" + std::to_string(info.param + 1);
                         });

}  // namespace
}  // namespace kestrune::faults
