/*
 * Streams bytes through one heap-allocated XXH3 state, freed with its hasher.
 */
#include "platform/content_hash.h"

#include <xxhash.h>

#include <new>

namespace kestrune {

ContentHasher::ContentHasher() : state_(XXH3_createState()) {
  if (state_ == nullptr) throw std::bad_alloc();
  // A newly created state must be reset before updates.
  XXH3_128bits_reset(state_);
}

ContentHasher::~ContentHasher() { XXH3_freeState(state_); }

void ContentHasher::update(std::span<const std::uint8_t> bytes) {
  XXH3_128bits_update(state_, bytes.data(), bytes.size());
}

// Leaves the state unchanged, so updates may continue afterwards.
ContentHash ContentHasher::digest() const {
  const XXH128_hash_t h = XXH3_128bits_digest(state_);
  return {h.high64, h.low64};
}

}  // namespace kestrune
