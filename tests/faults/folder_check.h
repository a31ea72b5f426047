// Looks at a basket's folder after a run and tells, for every message,
// which state it is in. A message may only ever be found
//  - with its original bytes and its archive attribute set (not yet done),
//  - with its converted bytes (converted exactly once) and the attribute
//    clear (done), its attachment, if it has one, decoded beside it;
// a message marked done before the first run is not touched at all: not
// written, not replaced, not marked again. Anything else is a fault of the program, reported as a test
// failure that names the message, its state and the moment, and the folder
// is saved for a reproduction.
#ifndef KESTRUNE_TESTS_FAULTS_FOLDER_CHECK_H_
#define KESTRUNE_TESTS_FAULTS_FOLDER_CHECK_H_

#include <cstddef>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <string_view>

#include "faults/basket.h"

namespace kestrune::faults {

enum class MessageState {
  ORIGINAL_NEW,        // untouched, still new
  CONVERTED_DONE,      // converted once and marked done
  DONE_UNTOUCHED,      // marked done before the first run, left alone
  MISSING,             // the file is gone: lost
  HALF_WRITTEN,        // bytes that are neither the original nor a conversion
  CONVERTED_TWICE,     // the conversion of the converted bytes
  MARKED_UNCONVERTED,  // original bytes marked done: never to be converted
  CONVERTED_LEFT_NEW,  // converted bytes still new: the next run converts again
  DONE_CHANGED,        // a message done before the first run was touched
  ORIGINAL_NOT_KEPT,   // converted and done, but its original bytes are not in the store
};

std::string_view state_name(MessageState s);

// The figures of one test.
struct Tally {
  std::size_t faults = 0;    // faults injected
  std::size_t runs = 0;      // runs of the program
  std::size_t checked = 0;   // message states looked at
  std::size_t losses = 0;    // missing messages and lost attachments
  std::size_t half_written = 0;
  std::size_t double_conversions = 0;  // converted twice, or converted and left new
  std::size_t marked_unconverted = 0;
  std::size_t stray_files = 0;
  // Figures of the test's own, appended to the line ("kills inside a
  // write-back 12").
  std::string more;

  // One line for the console: the test's name, its seed and the figures.
  std::string summary(std::string_view test, unsigned seed) const;
};

class FolderCheck {
 public:
  // Remembers how the messages done before the first run stand on disk
  // (inode, size, modification and change times).
  FolderCheck(const Basket& basket, std::string dir, Tally& tally);

  // Every message in an allowed state, no file that has no business in the
  // folder. cut_short: the last run was cut short (killed, or its folder
  // made read-only), so kestrune.tmp may remain, and hidden temporaries
  // may remain from then on. context says when this is, for the failure
  // report. Returns whether all was well.
  bool check(const std::string& context, bool cut_short);

  // After the runs have settled: every message done (converted exactly
  // once), every attachment decoded, kestrune.tmp gone. Returns whether
  // all was well.
  bool check_settled(const std::string& context);

  // How many messages are in each state now.
  std::map<MessageState, std::size_t> census() const;

  MessageState state_of(const BasketMessage& m) const;

  // Found faults are reported, but the folder is not copied away.
  void keep_no_copies() { saved_ = true; }

 private:
  bool attachment_decoded(const BasketMessage& m) const;
  void report(const std::string& context, const std::string& what);
  void check_names(const std::string& context, bool cut_short);
  // No attachment is stored twice: no two files of its name or its
  // numbered names hold its bytes (a message decoded again after a kill).
  void check_stored_once(const std::string& context);

  const Basket& basket_;
  std::string dir_;
  Tally& tally_;
  std::map<std::string, std::string> done_stats_;
  bool saved_ = false;
  bool hidden_allowed_ = false;  // a run in this folder was cut short
  std::size_t reports_ = 0;
  // Faults of a message already reported: a lasting one is counted once.
  std::set<std::pair<std::string, MessageState>> seen_;
  std::set<std::string> strays_;
  std::set<std::string> twice_;  // messages whose attachment was found stored twice
};

}  // namespace kestrune::faults

#endif  // KESTRUNE_TESTS_FAULTS_FOLDER_CHECK_H_
