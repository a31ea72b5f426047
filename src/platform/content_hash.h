// The hash that names a file's bytes: XXH3, 128 bits. A file written by
// Env::create_new is hashed as it is written (WritableFile::written_hash),
// so that what names its bytes needs no second read of it.
#ifndef KESTRUNE_PLATFORM_CONTENT_HASH_H_
#define KESTRUNE_PLATFORM_CONTENT_HASH_H_

#include <cstdint>
#include <span>

struct XXH3_state_s;

namespace kestrune {

struct ContentHash {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  bool operator==(const ContentHash&) const = default;
};

// The hash of bytes handed over piece by piece, as a file is written: the
// same as that of the whole file read at once.
class ContentHasher {
 public:
  ContentHasher();
  ~ContentHasher();
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  ContentHash digest() const;

 private:
  XXH3_state_s* state_;
};

}  // namespace kestrune

#endif  // KESTRUNE_PLATFORM_CONTENT_HASH_H_
