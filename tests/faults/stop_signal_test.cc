// Stop signals at random moments: SIGINT to the whole process group (as
// Ctrl-C gives it, the decoder included), SIGTERM and SIGHUP to the
// program, and now and then SIGKILL, which no program can answer. A run
// that is stopped ends at a safe point with exit code 128 + the signal:
// every message original and new, or converted once and done; what it
// printed is a beginning of what a whole run prints; nothing it made is
// left behind. A run after a SIGKILL removes what the killed run left.
// Runs without a signal then finish the folder.
#include <signal.h>

#include "e2e/harness.h"
#include "faults/fault_suite.h"

namespace kestrune::faults {
namespace {

constexpr std::size_t SIGNALS = 28;
constexpr int MAX_RUNS_PER_ROUND = 40;

struct Stop {
  int sig;
  bool to_group;
};

// SIGKILL every fourth time.
constexpr Stop STOPS[] = {{SIGINT, true}, {SIGTERM, false}, {SIGHUP, false}, {SIGKILL, true}};

std::string stopped_line(const char* name) {
  return "kestrune: run stopped by " + std::string(name) + ": what is not done yet is left for the next run\n";
}

const char* name_of(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "SIGHUP";
  }
}

// What a run stopped by sig may print on standard error: the stop line,
// after the decoder's line when the signal cut a decoder short.
bool allowed_error_text(const std::string& err, int sig) {
  const std::string stop = stopped_line(name_of(sig));
  const std::string dropped = ": stopped by " + std::string(name_of(sig)) + "; what it wrote was dropped\n";
  return err == stop || err == "kestrune: munpack kestrune.mm >>mlog" + dropped + stop ||
         err == "kestrune: uudecode -Y kestrune.mm >>mlog" + dropped + stop;
}

class StoppedRun : public FaultSuite {};

TEST_F(StoppedRun, EveryMessageEndsOriginalOrConvertedOnceAndNothingIsLeftBehind) {
  seed(6006);
  const Micros whole = whole_run_time();
  std::size_t kills = 0, before_ready = 0;
  for (int round = 0; tally_.faults < SIGNALS; ++round) {
    const Basket& b = basket_of_round(round);
    e2e::TempDir dir;
    lay_out(b, dir.path());
    FolderCheck check(b, dir.path(), tally_);
    bool completed = false;
    for (int k = 1; k <= MAX_RUNS_PER_ROUND && !completed; ++k) {
      const Stop stop = STOPS[(round + k) % std::size(STOPS)];
      Launch stopped;
      stopped.args = b.args();
      stopped.fault_after = fault_moment(whole, k);
      stopped.fault = [stop](pid_t pid) { return kill(stop.to_group ? -pid : pid, stop.sig) == 0; };
      const std::string context = where(round) + ", run " + std::to_string(k) + ", signal " +
                                  std::to_string(stop.sig) + " after " +
                                  std::to_string(stopped.fault_after->count()) + " us";
      const std::vector<const BasketMessage*> left = pending(b, check);
      // A killed run before this one may have left hidden copies behind.
      const std::vector<std::string> temporaries_before = temporaries_in(dir.path());
      const Outcome o = run(dir.path(), stopped);
      if (o.exit_code == 0) {
        completed = true;  // the run ended before its signal came
        EXPECT_EQ(o.out, console_of_run(left)) << context;
        EXPECT_EQ(o.err, "") << context;
        check.check_settled(context + ", completed");
        continue;
      }
      ASSERT_EQ(o.exit_code, 128 + stop.sig) << context << "\n" << o.err;
      ++tally_.faults;
      if (stop.sig == SIGKILL) {
        ++kills;
        look(check, context, true, o);
        continue;
      }
      const std::string whole_console = console_of_run(left);
      const std::string unfinished = whole_console.substr(0, whole_console.size() - e2e::kFinish.size());
      const bool before_handlers = o.out.empty() && o.err.empty();
      if (before_handlers) {
        // Came before the program had set up its handlers: then it had
        // not touched a file either, and what a run killed before it left
        // behind is still there, for the next run to sweep.
        ++before_ready;
        EXPECT_EQ(pending(b, check).size(), left.size()) << context;
        look(check, context, true, o);
        continue;
      }
      EXPECT_TRUE(allowed_error_text(o.err, stop.sig)) << context << ": standard error:\n" << o.err;
      EXPECT_EQ(o.out, unfinished.substr(0, o.out.size())) << context;
      look(check, context, false, o);
      // A run that got as far as a conversion had swept the temporaries of
      // a killed one first; one stopped before that (the signal came as it
      // waited for the folder's lock, before the sweep) left them as they
      // were, for the next run.
      const bool converted_any = o.out.find("Converting ") != std::string::npos;
      const std::vector<std::string> temporaries_after = temporaries_in(dir.path());
      if (converted_any || temporaries_after != temporaries_before) {
        EXPECT_EQ(temporaries_after, std::vector<std::string>{}) << context << ", standard output:\n" << o.out;
      }
      EXPECT_FALSE(e2e::exists(dir / "kestrune.tmp")) << context;
    }
    ASSERT_TRUE(completed) << where(round) << ": no run completed in " << MAX_RUNS_PER_ROUND << " runs";
    EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{}) << where(round);
    settle(b, check, dir.path(), where(round));
  }
  tally_.more = "SIGKILL " + std::to_string(kills) + ", before the handlers " + std::to_string(before_ready);
}

}  // namespace
}  // namespace kestrune::faults
