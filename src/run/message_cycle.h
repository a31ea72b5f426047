// Phase 1 of a run: every new message file (*.PLX with its archive
// attribute set) of the current folder is converted into TMP_FILE, has its
// attachment extracted when it carries one, and is then replaced by the
// converted bytes and marked done, or left as it was.
//
// A message file holds at every instant either its old bytes or its
// complete converted ones, and "written back" and "marked done" happen as
// one atomic step: a crash never leaves a converted message new.
#ifndef KESTRUNE_RUN_MESSAGE_CYCLE_H_
#define KESTRUNE_RUN_MESSAGE_CYCLE_H_

#include "commands/run_state.h"
#include "convert/settings.h"

namespace kestrune {

void convert_messages(RunState& run, const Settings& settings);

}  // namespace kestrune

#endif  // KESTRUNE_RUN_MESSAGE_CYCLE_H_
