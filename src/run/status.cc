#include <algorithm>
#include <string>
#include <vector>

#include "commands/own_files.h"
#include "marks/dir_search.h"
#include "marks/done_mark.h"
#include "marks/originals.h"
#include "platform/text.h"
#include "run/modes.h"
#include "run/run.h"

namespace kestrune {

namespace {

struct Counts {
  std::uint64_t messages = 0;
  std::uint64_t fresh = 0;
  std::uint64_t done = 0;
  std::uint64_t waiting = 0;
  std::uint64_t left = 0;  // left as they came: their attachment could not be decoded
};

// What the store says of the original a record names.
std::string original_note(OriginalStore& store, const MarkView& view) {
  if (!view.original) return {};
  return store.has(*view.original) ? ", original kept" : ", its kept original is missing";
}

// One message's line (without its line feed), counted in *counts.
std::string message_line(OriginalStore& store, const std::string& name, const MarkView& view, Counts* counts) {
  ++counts->messages;
  switch (view.state) {
    case MarkState::DONE:
      ++counts->done;
      return name + ": done" + original_note(store, view);
    case MarkState::WAITING:
      ++counts->waiting;
      return name + ": waiting for " + view.attach_name + original_note(store, view);
    case MarkState::FAILED:
      ++counts->left;
      return name + ": left as it came: its attachment could not be decoded (" + view.attach_name + ")";
    default:
      ++counts->fresh;
      return name + (view.changed ? ": new, changed since its conversion" : ": new");
  }
}

}  // namespace

int show_status(RunState& run) {
  Env& env = run.env;
  // Read as they stand: a lookup must not bring a record up to date.
  DoneMarks looking(env, run.report);
  looking.set_read_only();
  OriginalStore store(env, std::string(CURRENT_FOLDER));
  // The run's own search: the same files it would offer, in its order.
  DirSearch search(env, looking, std::string(CURRENT_FOLDER), MESSAGE_PATTERN);
  FoundFile found;
  Counts counts;
  std::string out;
  while (search.next(&found)) out += message_line(store, found.name, looking.inspect(found.name), &counts) + "\n";
  if (!search.status().ok()) {
    run.report.failure("cannot list the messages of this folder: " + search.status().message());
    return EXIT_UNDONE;
  }
  const OriginalStore::Totals kept = store.totals();
  out += std::to_string(counts.messages) + " messages: " + std::to_string(counts.fresh) + " new, " +
         std::to_string(counts.done) + " done, " + std::to_string(counts.waiting) + " waiting" +
         (counts.left > 0 ? ", " + std::to_string(counts.left) + " left as they came" : std::string()) + "\n";
  out += "store of originals: " + std::to_string(kept.entries) + " files, " + std::to_string(kept.bytes) + " bytes\n";
  env.print(out);
  return EXIT_DONE;
}

}  // namespace kestrune
