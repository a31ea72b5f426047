#include "run/finish_message.h"

#include "extract/unpack.h"
#include "platform/command.h"
#include "platform/interrupt.h"
#include "run/attachment_check.h"

namespace kestrune {

namespace {

// Replaces the message with TMP_FILE's bytes, marked done in the same step
// when mark_done is set, as long as the message is still the file message
// says; message then describes the new one. The command reports its own
// failure.
bool write_back(Env& env, const std::string& name, bool mark_done, std::optional<FileStamp>* message) {
  CommandResult result;
  if (!run_command(env, copy_back(TMP_FILE, name, mark_done, *message), &result)) return false;
  if (message->has_value()) *message = result.copied;
  return true;
}

}  // namespace

void finish_message(Env& env, Block& b, const std::string& name, const ConvState& state,
                    std::optional<FileStamp> original) {
  const bool attachment_found = state.body_coding > BC_QUOTED;
  const bool named = !state.attach_name.empty();

  if (!attachment_found) {
    // Without a name, writing back now and again with the mark ends where
    // one write-back with the mark does: done as that one step.
    if (!named) {
      write_back(env, name, true, &original);
      return;
    }
    if (!write_back(env, name, false, &original)) return;
  }

  UnpackResult unpacked;
  if (attachment_found) {
    unpacked = unpack_attachment(env, b, name, state);
    if (interrupted()) return;
  }

  if (named) {
    // The message waits, new, for a later run until its attachment is there.
    if (attachment_arrived(env, unpacked.stored, state.attach_name.view())) write_back(env, name, true, &original);
    return;
  }
  write_back(env, name, true, &original);
}

}  // namespace kestrune
