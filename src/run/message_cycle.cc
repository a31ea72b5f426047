#include "run/message_cycle.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/own_files.h"
#include "convert/block.h"
#include "convert/block_loop.h"
#include "convert/conv_state.h"
#include "convert/converter.h"
#include "marks/dir_search.h"
#include "platform/content_hash.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "run/file_source.h"
#include "run/finish_message.h"
#include "run/write_back.h"

namespace kestrune {

namespace {

// The converted copy is written in pieces of FILE_PIECE bytes (run/
// file_source.h), as the message is read: a message of up to that size
// costs one write, not one or two per block.
// The buffers of those pieces, one set for the whole phase.
struct FileBuffers {
  FilePiece ahead;   // read from the message, not yet converted
  FilePiece behind;  // converted, not yet written to the copy
};

// The converted bytes, held until a piece is full, then appended to the
// copy; flush() appends the rest.
class CopySink final : public ByteSink {
 public:
  CopySink(ConvertedCopy& copy, std::span<std::uint8_t> behind) : copy_(copy), behind_(behind) {}
  bool write(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() > behind_.size() - held_) {
      if (!flush()) return false;
      // As large as a piece: written as it is, not copied first.
      if (bytes.size() >= behind_.size()) return append(bytes);
    }
    std::memcpy(behind_.data() + held_, bytes.data(), bytes.size());
    held_ += bytes.size();
    return true;
  }
  bool flush() {
    const std::size_t n = std::exchange(held_, 0);
    return n == 0 || append(behind_.first(n));
  }
  const Status& status() const { return status_; }

 private:
  bool append(std::span<const std::uint8_t> bytes) {
    status_ = copy_.append(bytes);
    return status_.ok();
  }

  ConvertedCopy& copy_;
  std::span<std::uint8_t> behind_;
  std::size_t held_ = 0;  // the bytes in behind_
  Status status_;
};

// Hands the console text that the conversion gathers to the console after
// every preamble copy and every block's scan, so that it never piles up over
// a long message.
class ConsoleFlushing final : public BlockConverter {
 public:
  ConsoleFlushing(BlockConverter& inner, std::string& console, Env& env)
      : inner_(inner), console_(console), env_(env) {}
  void copy_preamble(Block& b) override {
    inner_.copy_preamble(b);
    flush();
  }
  void scan(Block& b, std::size_t stop) override {
    inner_.scan(b, stop);
    flush();
  }

 private:
  void flush() {
    if (console_.empty()) return;
    env_.print(console_);
    console_.clear();
  }
  BlockConverter& inner_;
  std::string& console_;
  Env& env_;
};

// Converts the message that copy names into copy, a hidden temporary
// beside it, and returns the stamp of the message as its conversion began;
// nothing, after saying why, when that could not be done. The copy is flushed to stable
// storage with the batch it joins, not here. *flags receives the file
// system's attributes of the message as read through the open file (left
// empty where they could not be read there).
std::optional<FileStamp> convert_to_copy(RunState& run, const Settings& settings, Block& b, FileBuffers& pieces,
                                         ConvState& state, ConvertedCopy& copy, std::optional<EntryFlags>* flags) {
  Env& env = run.env;
  const std::string& name = copy.name();
  std::unique_ptr<SequentialFile> message;
  FileStamp original;
  Status opened = env.open_read(name, &message);
  // Of the file being read, not of whatever stands at the name later.
  if (opened.ok()) opened = message->opened_stamp(&original);
  if (!opened.ok()) {
    left_as_it_was(run.report, name, opened.describe("cannot read " + name));
    return std::nullopt;
  }
  if (Status s = copy.create(); !s.ok()) {
    left_as_it_was(run.report, name, s.describe("cannot write its converted text"));
    return std::nullopt;
  }
  env.print("\nConverting " + name + " ");

  std::string console;
  MessageConverter conversion(settings, state, console);
  ConsoleFlushing conv(conversion, console, env);
  FileSource source(*message, pieces.ahead.bytes);
  CopySink sink(copy, pieces.behind.bytes);
  LoopResult result = convert_blocks(conv, state, b, source, sink);
  if (result == LoopResult::OK && !sink.flush()) result = LoopResult::WRITE_FAILED;
  // Read now, at the end of the conversion, from the file it read: no
  // second open of the message by name.
  if (EntryFlags f; message->entry_flags(&f).ok()) *flags = f;
  message.reset();
  if (result == LoopResult::READ_FAILED) {
    left_as_it_was(run.report, name, source.status().describe("cannot read " + name));
    return std::nullopt;
  }
  if (result == LoopResult::WRITE_FAILED) {
    left_as_it_was(run.report, name, sink.status().describe("cannot write its converted text"));
    return std::nullopt;
  }
  copy.set_original_hash(source.hash());
  return original;
}

// Only regular files are converted: following a link could rewrite a file
// elsewhere, and a folder or a named pipe holds no message. What stands
// there is the user's own, so it is told, not counted as a failure.
std::string passed_over_reason(FileKind kind) {
  switch (kind) {
    case FileKind::SYMLINK: return "a symbolic link, which is never followed";
    case FileKind::DIRECTORY: return "a folder, not a message file";
    default: return "not a regular file (a named pipe or a device)";
  }
}

}  // namespace

void convert_messages(RunState& run, const Settings& settings) {
  Env& env = run.env;
  auto block = std::make_unique<Block>();  // one set of buffers for the whole phase
  auto pieces = std::make_unique<FileBuffers>();
  ConvState state;
  WriteBackBatch batch(run);
  DirSearch search(env, run.marks, std::string(CURRENT_FOLDER), MESSAGE_PATTERN);
  FoundFile found;
  // A stop signal ends the phase before the next message; the one in
  // hand has been finished or left as it was.
  while (!interrupted() && search.next(&found)) {
    if (!found.archive) continue;  // done in an earlier run: not even opened
    if (found.waiting) {
      // Converted by an earlier run: converting it again would spoil it.
      check_waiting(run, found.name, found.attach_name, settings.download_dir);
      continue;
    }
    if (found.failed) {
      // An earlier run found that these bytes cannot give their
      // attachment: the decoder is not run on them again, and the failure,
      // counted then, is only told.
      run.report.note(found.name + " left as it came: its attachment could not be decoded (" + found.failure + ")");
      continue;
    }
    state.reset();
    ConvertedCopy copy(env, found.name);
    std::optional<EntryFlags> flags;
    const std::optional<FileStamp> original = convert_to_copy(run, settings, *block, *pieces, state, copy, &flags);
    if (!original) continue;
    finish_message(run, *block, MessageToFinish{copy, state, original, flags}, settings.download_dir, batch);
  }
  // Before the phase ends, also when a stop signal ends it: every message
  // converted so far is put in place. The index entries of their marks are
  // mostly on disk already: the search that ended the loop wrote them
  // (DirSearch::next saves the marks at its end), before the syncfs and the
  // renames of this last batch. That is safe: an entry names the converted
  // bytes' hash, which no message has before its rename. save_marks() then
  // writes what came after: entries taken back for a message that was not
  // renamed, or all of them when a stop signal ended the loop early.
  batch.flush();
  run.marks.save_marks();
  for (const PassedOver& p : search.passed_over())
    run.report.note(p.name + " passed over: " + passed_over_reason(p.kind));
  if (!search.status().ok())
    run.report.failure("cannot list the messages of this folder: " + search.status().message());
}

}  // namespace kestrune
