// FileSource: a message file as the conversion reads it (convert/
// block_loop.h's ByteSource), hashed on the way, so that the name of its
// original in the store needs no second read of the file.
#ifndef KESTRUNE_RUN_FILE_SOURCE_H_
#define KESTRUNE_RUN_FILE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/block_loop.h"
#include "platform/content_hash.h"
#include "platform/env.h"
#include "platform/status.h"

namespace kestrune {

class FileSource final : public ByteSource {
 public:
  explicit FileSource(SequentialFile& file) : file_(file) {}
  bool read(std::span<std::uint8_t> buf, std::size_t* got) override {
    status_ = file_.read(buf, got);
    if (status_.ok()) hasher_.update(buf.first(*got));
    return status_.ok();
  }
  // Why the last read failed, if it did.
  const Status& status() const { return status_; }
  // The hash of every byte read so far.
  ContentHash hash() const { return hasher_.digest(); }

 private:
  SequentialFile& file_;
  Status status_;
  ContentHasher hasher_;
};

}  // namespace kestrune

#endif  // KESTRUNE_RUN_FILE_SOURCE_H_
