// The write-back of converted messages, in batches, so that making them
// durable costs one flush of the file system per batch and not three
// flushes per message.
//
// A message's converted text is written once, straight into a hidden
// temporary file beside the message (ConvertedCopy), hashed as it is
// written. Once the message's end state is known the copy is marked (done,
// or waiting for its attachment), given what the message has besides its
// bytes (owner, group, mode, extended attributes) and closed, and joins the
// batch, a RenameBatch. When the batch is full (RENAME_BATCH_FILES copies
// or RENAME_BATCH_BYTES bytes), and whenever flush() is called:
//   1. one flush of the file system (Env::sync_fs) puts every pending copy
//      with its mark, and every file written before it (the attachments
//      the decoders made, waiting in their private folders), on stable
//      storage;
//   2. each copy replaces its message by a rename, as long as the message
//      is still the file its conversion began with, and just before it the
//      message's decoded attachments are stored (HeldFiles::store): a file
//      of the same bytes standing there already is not stored again;
//   3. one flush of the folder makes the renames durable.
// The index entries of the marks are written when the search of the
// folder ends (DoneMarks::save_marks).
// The message's original bytes are kept in the store of originals
// (marks/originals.h) as its copy joins the batch, by a link that step 1
// makes durable with the copy; the copy's mark names them. A message
// whose copy does not replace it has that entry taken back.
// At every instant each message holds its old bytes (new) or its complete
// converted bytes with their mark: a crash before step 1 ends leaves only
// hidden temporaries, which the next run removes; the mark is on stable
// storage before its rename.
//
// Failures, each told on standard error as one line, the message left as
// it was (and new):
//   "kestrune: NAME left as it was: cannot write its converted text: R"
//                    (the copy cannot be made or written)
//   "kestrune: NAME left as it was: cannot replace it with its converted
//    text: R"        (marking, closing, the flush or the rename failed)
//   "kestrune: NAME left as it was: WHY"  (its owner, group or an extended
//                    attribute cannot be kept; WHY names it)
//   "kestrune: NAME left as it was: cannot keep its original: R"
//                    (the store of originals cannot take it)
//   "kestrune: NAME left as it was: another program changed it during its
//    conversion"     (a note: the next run converts it again)
//   "kestrune: NAME written, but its folder could not be flushed to disk: R"
// These come when the batch is flushed, so after the console lines of
// the messages converted after it.
#ifndef KESTRUNE_RUN_WRITE_BACK_H_
#define KESTRUNE_RUN_WRITE_BACK_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/decoder.h"
#include "commands/rename_batch.h"
#include "commands/run_state.h"
#include "platform/content_hash.h"
#include "platform/env.h"

namespace kestrune {

// One message's converted text under a hidden name beside it; the
// temporary goes with the object unless a batch took it over.
class ConvertedCopy {
 public:
  ConvertedCopy(Env& env, std::string name) : env_(env), name_(std::move(name)) {}
  ~ConvertedCopy();
  ConvertedCopy(const ConvertedCopy&) = delete;
  ConvertedCopy& operator=(const ConvertedCopy&) = delete;

  // Creates the temporary in the message's folder.
  Status create();
  Status append(std::span<const std::uint8_t> bytes);

  const std::string& name() const { return name_; }
  const std::string& temp() const { return temp_; }
  WritableFile* file() { return file_.get(); }
  std::uint64_t size() const { return size_; }
  // The hash of the message's bytes as its conversion read them, for the
  // store of originals; without it the original is not kept.
  void set_original_hash(const ContentHash& hash) { original_hash_ = hash; }
  const std::optional<ContentHash>& original_hash() const { return original_hash_; }
  // The file is closed and the temporary now belongs to the caller.
  Status close_and_release();

 private:
  Env& env_;
  std::string name_;
  std::string temp_;
  std::unique_ptr<WritableFile> file_;
  std::uint64_t size_ = 0;
  std::optional<ContentHash> original_hash_;
};

class WriteBackBatch {
 public:
  explicit WriteBackBatch(RunState& run);
  ~WriteBackBatch();  // flushes what is pending
  WriteBackBatch(const WriteBackBatch&) = delete;
  WriteBackBatch& operator=(const WriteBackBatch&) = delete;

  // Marks copy done (attach_name empty) or waiting for attach_name, as the
  // bytes that will stand at its message, and adds it to the batch, which
  // is flushed when full. original: the message as its conversion began;
  // without it the message is replaced as it stands. Returns false, after
  // saying why, when the copy could not be made ready: the message is left
  // as it was. decoded: the message's attachments, still in their
  // decoder's private folder; each is stored (HeldFiles::store) after the
  // flush of the file system and just before the message's rename, and
  // only when the message is renamed, so that a message left as it was
  // leaves no decoded file.
  bool add(ConvertedCopy& copy, bool waiting, std::string_view attach_name,
           const std::optional<FileStamp>& original, std::shared_ptr<HeldFiles> decoded = nullptr);
  // Puts every pending copy in place (steps 1 to 3 above).
  void flush();
  std::size_t pending() const { return batch_.pending(); }

 private:
  RunState& run_;
  Env& env_;
  RenameBatch batch_;
};

}  // namespace kestrune

#endif  // KESTRUNE_RUN_WRITE_BACK_H_
