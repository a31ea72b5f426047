// The store of originals: the bytes each message had before its
// conversion, kept in the hidden folder ORIGINALS_DIR of its folder so that
// a conversion can be undone (kestrune --undo).
//
// Each entry is named by the hash of the bytes it holds (hash_hex of their
// XXH3 128-bit hash, as the done-mark names bytes), so that equal originals
// are kept once and an entry that no longer holds those bytes is seen. The
// done-mark of the converted message names its entry ("orig=HASH"), so a
// copy of the whole folder (cp -a, cp -r, tar) keeps what the undo needs.
//
// Keeping costs no byte: the message's own inode gets a second name in the
// store (a hard link) just before the converted copy replaces it, in the
// same batch and before the batch's flush of the file system, which makes
// the new name durable with the converted copy. Only where the file system
// has no hard links (or refuses them: another file system, no permission)
// are the bytes copied, under a hidden temporary that is renamed into
// place. A kill at any step leaves the message as it was, or converted
// with its original kept.
//
// Retention: the entry named by the record of a file in the folder is
// never dropped. Any other entry is dropped once DROP_AFTER_SECONDS have
// passed since its inode last changed (the link that kept it sets that
// time): prune(), at the start of a run, under the folder's lock, at most
// once a day.
#ifndef KESTRUNE_MARKS_ORIGINALS_H_
#define KESTRUNE_MARKS_ORIGINALS_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/content_hash.h"
#include "platform/env.h"

namespace kestrune {

// Hidden, and not beginning with the prefix of the program's temporaries:
// the start-of-run sweep never removes it, and no search or move offers it.
inline constexpr std::string_view ORIGINALS_DIR = ".kestrune.originals";
// The copies under way in the store (where no hard link can be made).
inline constexpr std::string_view ORIGINAL_TEMP_PREFIX = ".keep-";
inline constexpr std::int64_t DROP_AFTER_SECONDS = std::int64_t{30} * 24 * 60 * 60;
// The retention looks at the store at most this often: its modification
// time tells when it last did. A folder of many messages pays for the look
// once a day, not on every run.
inline constexpr std::string_view PRUNE_MARK = ".last-prune";
inline constexpr std::int64_t PRUNE_EVERY_SECONDS = std::int64_t{24} * 60 * 60;

// What keep() did: an entry of these bytes stood there already, or it made
// one; or nothing, because the message no longer stands as its conversion
// found it (another program wrote to it or replaced it).
enum class Kept { ALREADY, LINKED, COPIED, CHANGED };

// What an entry is found to hold (check()).
enum class EntryCheck { GOOD, MISSING, DAMAGED };

// The store of the folder dir.
class OriginalStore {
 public:
  OriginalStore(Env& env, std::string dir);

  const std::string& folder() const { return folder_; }
  // The entry of the bytes of hash.
  std::string entry(const ContentHash& hash) const;

  // Keeps the bytes of the regular file message, whose hash is hash and
  // which stands as stamp says (size, inode): linked, or copied where no
  // link can be made. An entry of that name standing there already is
  // taken as it is when it holds those bytes (read whole), else made anew.
  // The entry must still be flushed (Env::sync_fs).
  // Fails when it could not be kept; *kept is CHANGED, and nothing is left
  // in the store, when the message no longer stands as stamp says.
  Status keep(const std::string& message, const ContentHash& hash, const FileStamp& stamp, Kept* kept);
  // Takes back an entry that keep() made (LINKED, COPIED) for a message
  // whose converted copy did not replace it.
  void take_back(const ContentHash& hash);
  // Whether the entry of hash stands and holds those bytes (read whole).
  EntryCheck check(const ContentHash& hash, std::string* why);

  // The entries standing in the store: how many, and their bytes.
  struct Totals {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
  };
  Totals totals();
  // Whether the store has an entry named for hash (not read).
  bool has(const ContentHash& hash);

  // Drops the entries whose inode last changed more than
  // DROP_AFTER_SECONDS before now (seconds since the epoch) and that no
  // name of named() (hash_hex of the originals the folder's records name)
  // is, and copies left under way. Nothing is looked at when the last look
  // (PRUNE_MARK) is less than PRUNE_EVERY_SECONDS old; named is asked only
  // when an entry is old enough. Only under the folder's lock. What cannot
  // be removed stays.
  void prune(const std::function<std::set<std::string>()>& named, std::int64_t now);
  // The entry names (hash_hex) of the store, in no order; empty when it
  // has none or cannot be listed.
  std::vector<std::string> names();

 private:
  // Dates PRUNE_MARK now: the store was looked at (or is new).
  void mark_looked_at();
  Status copy_in(const std::string& message, const ContentHash& hash, const std::string& to, bool* changed);
  Status check_linked(const std::string& to, const FileStamp& stamp, Kept* kept);

  Env& env_;
  std::string folder_;
};

}  // namespace kestrune

#endif  // KESTRUNE_MARKS_ORIGINALS_H_
