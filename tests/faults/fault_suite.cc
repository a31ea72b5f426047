/*
 * Drives runs of the program over a laid-out basket and holds what they print and leave against a
 * prediction. A test seeds its generator, starts runs through run(), which counts them, and has a
 * FolderCheck judge the folder. The suite and the check add to the same tally_, which TearDown()
 * prints and requires to be free of faults. settle() ends a round by running without a fault until
 * nothing is left to convert.
 */
#include "faults/fault_suite.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "e2e/harness.h"

namespace kestrune::faults {

namespace {

// The last of these runs must already find nothing new, so at most two may convert.
constexpr int MAX_SETTLING_RUNS = 3;

std::string frame(std::string_view middle) {
  return std::string(e2e::kOpening) + std::string(e2e::kTitle) + std::string(middle) + std::string(e2e::kFinish);
}

}  // namespace

// Both baskets are built on the first call, whichever coding is asked for, and live until the
// process ends, so pointers to their messages stay good.
const Basket& basket_for(Coding coding) {
  static const Basket wincim = make_basket(CODING_WINCIM);
  static const Basket doscim = make_basket(CODING_DOSCIM);
  return coding == CODING_DOSCIM ? doscim : wincim;
}

const Basket& basket_of_round(int round) { return basket_for(round % 2 == 0 ? CODING_WINCIM : CODING_DOSCIM); }

// An empty list gives the frame alone, which is what a run with nothing to convert must print.
std::string console_of_run(const std::vector<const BasketMessage*>& converted) {
  std::string middle;
  for (const BasketMessage* m : converted) {
    middle += e2e::converting(m->name) + m->console;
    if (m->attachment)
      middle += "\n\nOpening " + m->name + " for unpacking " +
                (m->attachment->decoder == Decoder::UUDECODE ? " UUENCODE " : " MIME BASE64");
  }
  return frame(middle);
}

std::size_t largest_conversion(const Basket& b) {
  std::size_t largest = 0;
  for (const BasketMessage& m : b.messages) largest = std::max(largest, m.once.size());
  return largest;
}

std::vector<std::string> temporaries_in(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : e2e::names_in(dir))
    if (name.rfind(".kestrune-", 0) == 0) found.push_back(name);
  return found;
}

std::size_t copies_of(const std::string& dir, const std::string& file_name) {
  std::size_t n = 0;
  for (const std::string& name : e2e::names_in(dir)) {
    if (name == file_name) {
      ++n;
      continue;
    }
    // A numbered name is at least two characters longer, for the dot and one digit. For "a.bin"
    // this counts "a.bin.1" but not "a.bin." or "a.bin.x1".
    if (name.size() < file_name.size() + 2 || name.compare(0, file_name.size(), file_name) != 0 ||
        name[file_name.size()] != '.')
      continue;
    const std::string digits = name.substr(file_name.size() + 1);
    n += digits.find_first_not_of("0123456789") == std::string::npos;
  }
  return n;
}

void FaultSuite::seed(unsigned default_seed) {
  seed_ = default_seed;
  // An empty variable counts as unset; text that does not start with a number gives seed 0.
  if (const char* s = std::getenv("KESTRUNE_FAULT_SEED"); s && *s)
    seed_ = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  rng_.seed(seed_);
  std::printf("seed %u (set KESTRUNE_FAULT_SEED to run with another)\n", seed_);
}

void FaultSuite::TearDown() {
  if (IsSkipped()) return;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::fputs(tally_.summary(name, seed_).c_str(), stdout);
  std::fflush(stdout);
  EXPECT_EQ(tally_.losses, 0u);
  EXPECT_EQ(tally_.half_written, 0u);
  EXPECT_EQ(tally_.double_conversions, 0u);
  EXPECT_EQ(tally_.marked_unconverted, 0u);
  EXPECT_EQ(tally_.stray_files, 0u);
}

void FaultSuite::look(FolderCheck& check, const std::string& context, bool cut_short, const Outcome& o) {
  // check() stands first in the condition so that the folder is examined even when the run printed
  // nothing.
  if (!check.check(context, cut_short) && !o.err.empty())
    ADD_FAILURE() << context << ": the run printed on standard error:\n" << o.err;
}

Outcome FaultSuite::run(const std::string& dir, const Launch& launch) {
  ++tally_.runs;
  return faults::launch(dir, launch);
}

Outcome FaultSuite::run(const std::string& dir, const Basket& b) {
  Launch plain;
  plain.args = b.args();
  return run(dir, plain);
}

int exit_code_for(const std::string& err) {
  constexpr std::string_view NO_FAILURE = "kestrune: cannot add to the log ";
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    // A last line without a newline ends at the end of the text; at then goes one past it and the
    // loop stops.
    if (end == std::string::npos) end = err.size();
    if (!std::string_view(err).substr(at, end - at).starts_with(NO_FAILURE)) return 3;
    at = end + 1;
  }
  return 0;
}

std::vector<const BasketMessage*> pending(const Basket& b, const FolderCheck& check) {
  std::vector<const BasketMessage*> left;
  for (const BasketMessage& m : b.messages)
    if (!m.done_before && check.state_of(m) == MessageState::ORIGINAL_NEW) left.push_back(&m);
  return left;
}

void FaultSuite::settle(const Basket& b, FolderCheck& check, const std::string& dir, const std::string& context) {
  for (int i = 1; i <= MAX_SETTLING_RUNS; ++i) {
    const std::string now = context + ", settling run " + std::to_string(i);
    // Taken before the run, since a message it converts is no longer new afterwards and the
    // expected console could not be built.
    const std::vector<const BasketMessage*> left = pending(b, check);
    const Outcome o = run(dir, b);
    EXPECT_EQ(o.exit_code, 0) << now;
    // Just the messages still new are converted, each with its console.
    EXPECT_EQ(o.out, console_of_run(left)) << now;
    EXPECT_EQ(o.err, "") << now;
    look(check, now, false, o);
    // Nothing was new before this run, so it had to leave the folder alone, and each message must
    // now be done.
    if (left.empty()) {
      check.check_settled(now);
      return;
    }
  }
  ADD_FAILURE() << context << ": still converting after " << MAX_SETTLING_RUNS << " runs without a fault";
}

Micros FaultSuite::whole_run_time() {
  Micros longest{0};
  // Rounds 0 and 1 give one basket in each coding.
  for (int round = 0; round < 2; ++round) {
    const Basket& b = basket_of_round(round);
    e2e::TempDir dir;
    lay_out(b, dir.path());
    FolderCheck check(b, dir.path(), tally_);
    const std::vector<const BasketMessage*> left = pending(b, check);
    const Outcome o = run(dir.path(), b);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.out, console_of_run(left));
    EXPECT_EQ(o.err, "");
    // One run without a fault must finish the whole basket, with no second run to catch up.
    check.check_settled("whole run without a fault");
    longest = std::max(longest, o.elapsed);
  }
  return longest;
}

std::string FaultSuite::where(int round) const {
  return "seed " + std::to_string(seed_) + ", round " + std::to_string(round);
}

}  // namespace kestrune::faults
