// FileSource: a message file as the conversion reads it (convert/
// block_loop.h's ByteSource), hashed on the way, so that the name of its
// original in the store needs no second read of the file.
//
// The file is read a piece of FILE_PIECE bytes ahead, whatever the size of
// the conversion's blocks: a message of up to that size costs two reads
// (the second sees its end), not one per block. The conversion gets the
// very bytes, in its blocks, as it would reading the file itself.
#ifndef KESTRUNE_RUN_FILE_SOURCE_H_
#define KESTRUNE_RUN_FILE_SOURCE_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "convert/block_loop.h"
#include "platform/content_hash.h"
#include "platform/env.h"
#include "platform/status.h"

namespace kestrune {

inline constexpr std::size_t FILE_PIECE = 64 * 1024;

// The buffer of one piece, on a page of its own: the kernel's copies
// between it and a file go much faster so.
struct alignas(4096) FilePiece {
  std::array<std::uint8_t, FILE_PIECE> bytes;
};

class FileSource final : public ByteSource {
 public:
  // ahead: the caller's buffer of the piece read ahead (FILE_PIECE bytes;
  // one for many messages, as it is used up by each).
  FileSource(SequentialFile& file, std::span<std::uint8_t> ahead) : file_(file), ahead_(ahead) {}
  bool read(std::span<std::uint8_t> buf, std::size_t* got) override {
    *got = 0;
    while (*got < buf.size()) {
      if (pos_ == count_ && !fill()) return false;
      if (pos_ == count_) break;  // the end of the file
      const std::size_t n = std::min(buf.size() - *got, count_ - pos_);
      std::memcpy(buf.data() + *got, ahead_.data() + pos_, n);
      pos_ += n;
      *got += n;
    }
    hasher_.update(buf.first(*got));
    return true;
  }
  // Why the last read failed, if it did.
  const Status& status() const { return status_; }
  // The hash of every byte read so far.
  ContentHash hash() const { return hasher_.digest(); }

 private:
  // Reads the next piece, unless the end of the file was seen already.
  bool fill() {
    pos_ = count_ = 0;
    if (at_end_) return true;
    status_ = file_.read(ahead_, &count_);
    at_end_ = count_ < ahead_.size();  // a short read is the end of the file
    return status_.ok();
  }

  SequentialFile& file_;
  std::span<std::uint8_t> ahead_;
  std::size_t pos_ = 0;    // the next byte of ahead_ to hand on
  std::size_t count_ = 0;  // the bytes in ahead_
  bool at_end_ = false;
  Status status_;
  ContentHasher hasher_;
};

}  // namespace kestrune

#endif  // KESTRUNE_RUN_FILE_SOURCE_H_
