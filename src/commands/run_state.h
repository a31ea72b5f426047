// What one run keeps besides the files: its report, its done-marks, the
// files it made and how long its decoders may run. The run (run/run.h) makes one over its port and hands it
// down to each layer that needs more than the port; a test makes one of its
// own over its Env. Nothing of it outlives the run.
#ifndef KESTRUNE_COMMANDS_RUN_STATE_H_
#define KESTRUNE_COMMANDS_RUN_STATE_H_

#include <string>
#include <string_view>
#include <vector>

#include "commands/decoder.h"
#include "marks/done_marks.h"
#include "platform/env.h"
#include "report/report.h"

namespace kestrune {

// The files of the current folder that this run made (the decoded
// attachments, by the name they were stored under): the move to the
// download folder takes them however recently they were written.
class MadeFiles {
 public:
  void note(std::string name) { names_.push_back(std::move(name)); }
  bool contains(std::string_view name) const {
    for (const std::string& n : names_)
      if (n == name) return true;
    return false;
  }

 private:
  std::vector<std::string> names_;
};

struct RunState {
  explicit RunState(Env& port) : env(port), report(port), marks(port, report) {}
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  Env& env;
  Report report;
  DoneMarks marks;
  MadeFiles made;
  DecoderTimeLimit decoder_limit;
  // The decoders' private folder while files made in it wait to be stored
  // (DecodePlacing::shared).
  SharedDecodeFolder decode_folder;
};

}  // namespace kestrune

#endif  // KESTRUNE_COMMANDS_RUN_STATE_H_
