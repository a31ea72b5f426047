#include "run/finish_message.h"

#include "commands/command.h"
#include "extract/attachment_check.h"
#include "extract/unpack.h"
#include "platform/folder_probe.h"
#include "platform/interrupt.h"
#include "run/write_back.h"

namespace kestrune {

namespace {

// attrib -a NAME: the message whose attachment has arrived is done.
Attrib attrib_clear(std::string_view name) { return Attrib{.name = std::string(name)}; }

// Why the message's attributes (chattr +i, +a) refuse the rename that
// would put its converted text in its place, or "" when they do not (or
// cannot be read: the write-back then tells what it finds). Seen before
// the attachment is decoded: else every run would store the attachment
// once more and still leave the message new. known: the attributes as
// the conversion read them from the open message, which it then was.
std::string why_unreplaceable(Env& env, const std::string& name, const std::optional<EntryFlags>& known) {
  if (known) return locked_reason(*known);
  EntryFlags flags;
  if (!env.entry_flags(name, &flags).ok()) return {};
  return locked_reason(flags);
}

// Far above any reason a decoder gives; a longer one is cut so that the
// record stays small.
constexpr std::size_t MAX_REASON = 300;

// Records that the message's own bytes cannot give their attachment, so
// that later runs leave them as they came without running the decoder or
// counting the failure again. Only while the message is the file the
// decoder was given: bytes another program added since are not those that
// failed. A record that cannot be written leaves the message new: the
// next run tries it again, and tells the failure again.
void record_failure(RunState& run, const std::string& name, const std::optional<FileStamp>& original,
                    std::string reason) {
  FileStamp now;
  if (!original || !run.env.stamp(name, &now).ok() || !(now == *original)) return;
  if (reason.size() > MAX_REASON) reason.resize(MAX_REASON);
  ignore(run.marks.mark_file(name, name, MarkKind::FAILED, reason));
}

}  // namespace

void finish_message(RunState& run, Block& b, const MessageToFinish& message, std::string_view download_dir,
                    WriteBackBatch& batch) {
  ConvertedCopy& copy = message.copy;
  const ConvState& state = message.state;
  const std::optional<FileStamp>& original = message.original;
  const std::string& name = copy.name();
  const bool attachment_found = state.body_coding > BC_QUOTED;
  const std::string_view attach_name = state.attach_name.view();

  if (const std::string why = why_unreplaceable(run.env, name, message.flags); !why.empty()) {
    left_as_it_was(run.report, name, "cannot replace it with its converted text: " + why);
    return;
  }
  if (!attachment_found) {
    // Without a name, writing back now and again with the mark ends where
    // one write-back with the mark does: done as that one step. With a
    // name, the message is converted now, once; it is marked done when the
    // attachment is there, else it waits for it, and later runs only look
    // for the file (check_waiting).
    const bool waits = !attach_name.empty() && !attachment_arrived(run.env, attach_name, download_dir);
    batch.add(copy, waits, waits ? attach_name : std::string_view(), original);
    return;
  }

  // The encoded text is in the message alone: the message is converted
  // only once its attachment is out whole, by this run's decoder.
  const UnpackResult unpacked = unpack_attachment(run, b, name, state, download_dir);
  // A stop signal while the decoder ran: it may have been cut short. What
  // it made goes with its private folder.
  if (interrupted()) return;
  if (!attachment_decoded(unpacked)) {
    if (!unpacked.failure.empty()) left_as_it_was(run.report, name, unpacked.failure);
    if (unpacked.failure_in_content) record_failure(run, name, original, unpacked.failure);
    return;
  }
  // The decoded files are flushed with the batch, and stored just before
  // the message's rename.
  batch.add(copy, false, {}, original, unpacked.held);
}

void check_waiting(RunState& run, const std::string& name, std::string_view attach_name,
                   std::string_view download_dir) {
  const std::string attach(attach_name);
  if (!attachment_arrived(run.env, attach_name, download_dir)) {
    run.env.print("\n" + name + ": waiting for " + attach);
    return;
  }
  run.env.print("\n" + name + ": " + attach + " has arrived");
  run_command(run, attrib_clear(name));
}

}  // namespace kestrune
