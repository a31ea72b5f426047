// The end of one message's cycle, once its converted copy (write_back.h)
// holds its complete converted bytes: the unpack pass when the conversion
// found an attachment, the check for the decoded attachment when the
// message names one, and the write-back and mark.
//
// Writing back replaces the message file atomically with the bytes of the
// copy, marked in the same step, when the batch it joins is flushed; so the
// message holds its old bytes or its complete new ones with their mark at
// every instant. A write-back that fails leaves the message as it was (and
// new); nothing more is done for it. A copy that is not written back goes
// with the ConvertedCopy.
//
// End states:
//  - a message whose attributes do not let it be replaced (immutable or
//    append-only, chattr +i or +a): left as it was and new, with one line
//    on standard error, before its attachment, if any, is decoded;
//  - no attachment found, no attachment name: written back and marked;
//  - no attachment found, a name: written back; marked too when the named
//    file holds ATTACHMENT_MIN_BYTES bytes (here or in the download
//    folder), else written back carrying the waiting record: converted
//    once, not done, and later runs only look for the file;
//  - an attachment found: unpacked; written back and marked when the
//    decoder ended well and made a file (whatever its size and name), its
//    files stored just before the message's rename (WriteBackBatch::add),
//    else left unconverted and new, with one line on standard error
//    ("kestrune: A.PLX left as it was: <reason>"), unless the unpack pass
//    has told its own failure already. Where the failure is the decoder's
//    verdict on the message's own bytes (UnpackResult::failure_in_content),
//    those bytes are marked failed with the reason (MarkKind::FAILED), so
//    that later runs pass the message over with a note (message_cycle.cc):
//    "kestrune: A.PLX left as it came: its attachment could not be decoded
//    (<reason>)".
//
// Console of a waiting message's later run (check_waiting): "\nA.PLX:
// waiting for report.zip" while the file is missing, "\nA.PLX: report.zip
// has arrived" when it is there; the message is then marked done.
#ifndef KESTRUNE_RUN_FINISH_MESSAGE_H_
#define KESTRUNE_RUN_FINISH_MESSAGE_H_

#include <optional>
#include <string>
#include <string_view>

#include "commands/run_state.h"
#include "convert/block.h"
#include "convert/conv_state.h"
#include "run/write_back.h"

namespace kestrune {

// A message whose conversion is complete. copy: its converted copy, which
// names the message; state: as the conversion left it; original: the
// message as its conversion began; flags: the file system's attributes of
// the file the conversion read, when it read them (else they are looked up
// by the message's name).
struct MessageToFinish {
  ConvertedCopy& copy;
  const ConvState& state;
  std::optional<FileStamp> original = std::nullopt;
  std::optional<EntryFlags> flags = std::nullopt;
};

// b: buffers the unpack pass may use; download_dir: the download folder,
// "" without one; batch: the write-backs that the copy joins. A write-back replaces the
// message only while it is still that file, unchanged (same inode, size
// and modification time): text that another program added meanwhile is
// never lost, and the message is left as it is, new. Without original the
// message is taken as it stands.
//
// After a stop signal (platform/interrupt.h) that came while the decoder
// ran, the message is left as it was: the decoder may have been cut short.
void finish_message(RunState& run, Block& b, const MessageToFinish& message, std::string_view download_dir,
                    WriteBackBatch& batch);

// For a message that a run before converted and that waits for
// attach_name: marks it done when the attachment is there; its bytes are
// never read or changed.
void check_waiting(RunState& run, const std::string& name, std::string_view attach_name,
                   std::string_view download_dir);

}  // namespace kestrune

#endif  // KESTRUNE_RUN_FINISH_MESSAGE_H_
