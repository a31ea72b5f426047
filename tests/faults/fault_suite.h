// What every fault test shares: its seed (printed, and taken from
// KESTRUNE_FAULT_SEED when that is set, so that a failure can be run
// again), its figures (printed as one line when the test ends), runs of
// the program, and runs without a fault until the folder settles.
#ifndef KESTRUNE_TESTS_FAULTS_FAULT_SUITE_H_
#define KESTRUNE_TESTS_FAULTS_FAULT_SUITE_H_

#include <gtest/gtest.h>

#include <random>
#include <vector>
#include <string>
#include <string_view>

#include "faults/basket.h"
#include "faults/folder_check.h"
#include "support/launcher.h"

namespace kestrune::faults {

using test_support::kill_group;
using test_support::launch;
using test_support::Launch;
using test_support::launch_together;
using test_support::Micros;
using test_support::Outcome;
using test_support::Start;

// The baskets, built once per process.
const Basket& basket_for(Coding coding);
// Rounds alternate between the two codings.
const Basket& basket_of_round(int round);

// What the program prints on a run that converts the given messages of b
// (their conversion's console, and the unpack pass's line for an
// attachment), in that order, when no decoder writes to the console.
std::string console_of_run(const std::vector<const BasketMessage*>& converted);

// The messages of b that are still new in check's folder, in order.
std::vector<const BasketMessage*> pending(const Basket& b, const FolderCheck& check);

// The longest converted message of b.
std::size_t largest_conversion(const Basket& b);

// The exit code of a run that got to its end printing err on standard
// error: 3 when a line tells of something left undone, else 0 (no line, or
// only lines that are no failure: a line that could not be added to the log).
int exit_code_for(const std::string& err);

// The hidden temporaries of runs (".kestrune-*") in dir, sorted.
std::vector<std::string> temporaries_in(const std::string& dir);

// How many files of dir hold an attachment of that name: the name itself,
// or the name with ".N" behind it (a decoder that found it taken).
std::size_t copies_of(const std::string& dir, const std::string& file_name);

class FaultSuite : public ::testing::Test {
 protected:
  // Seeds the test's random choices and prints the seed.
  void seed(unsigned default_seed);
  void TearDown() override;

  // check.check() after the run o, and what o printed on standard error
  // when that found a fault.
  void look(FolderCheck& check, const std::string& context, bool cut_short, const Outcome& o);

  // A run of the program, counted.
  Outcome run(const std::string& dir, const Launch& launch);
  Outcome run(const std::string& dir, const Basket& b);
  // Runs without a fault until a run converts nothing, checking the folder
  // after each, and then that the basket has settled.
  void settle(const Basket& b, FolderCheck& check, const std::string& dir, const std::string& context);
  // The time a whole run over a fresh basket takes here (the longer of one
  // run in each coding); those runs are checked too.
  Micros whole_run_time();
  // A random moment for a fault in the k-th run (from 1) of a round: up to
  // the time of a whole run, the window widened by a tenth of it for every
  // run of the round already cut short, so that a machine that is slower
  // now (busy with other work) than when whole was taken still lets a run
  // get to its end.
  Micros fault_moment(Micros whole, int k) {
    const long long widened = whole.count() + whole.count() * (k - 1) / 10;
    return Micros(uniform<long long>(0, widened));
  }

  // "seed S, round R": the start of every context.
  std::string where(int round) const;

  template <typename T>
  T uniform(T low, T high) {
    return std::uniform_int_distribution<T>(low, high)(rng_);
  }

  Tally tally_;
  unsigned seed_ = 0;
  std::mt19937 rng_;
};

}  // namespace kestrune::faults

#endif  // KESTRUNE_TESTS_FAULTS_FAULT_SUITE_H_
