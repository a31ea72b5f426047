// The done-mark: the stand-in for the DOS archive attribute, kept by
// DoneMarks (marks/done_marks.h) on top of the port's file operations.
//
// A file is done exactly when its bytes are those it had when it was
// marked; a touch, a copy or a move leaves it done, any change of its bytes
// makes it new. The mark names the bytes by their XXH3 128-bit hash, with
// the size, modification time (and, in the index, inode) the file had then.
// It is kept in two records, either of which recognising the bytes is
// enough:
//  - the file's extended attribute MARK_ATTR, carried along by cp -a, mv
//    and rsync -X:
//      "xxh3=HASH size=S mtime=SEC.NSEC", with " orig=HASH" after it when
//      the original bytes of the converted message are kept (marks/
//      originals.h); for the waiting record "waiting " before it, and a
//      line feed and the attachment's name after it; for the failed record
//      "failed " before it, and a line feed and the reason after it;
//  - the index file ".kestrune.index" of the file's folder, carried along
//    by any copy of the whole folder (cp -r, tar), and the only record on a
//    file system without user extended attributes:
//      "kestrune index 1\n"
//      one line per file: KIND HASH INODE SIZE SEC.NSEC LENGTH NAME "\n"
//        (KIND "done", "waiting" or "failed", LENGTH the bytes of NAME,
//        which may hold any byte); a waiting line has " LENGTH ATTACHMENT"
//        before its line feed, the attachment's name likewise counted, and
//        a failed line " LENGTH REASON" alike; where the original is kept,
//        "orig=HASH " stands after HASH
//      "end HASH\n", the hash of every byte before that line.
//    The index is written whole under ".kestrune-index-XXXXXXXX", flushed
//    and renamed over the old one, so it is always complete; one that
//    cannot be read or does not check counts as empty, with one line on
//    standard error.
// Order: a file marked before the rename that puts it in place carries the
// mark in its attribute, flushed with it; its index entry is written at the
// next DoneMarks::save_marks (the end of a search, the end of a phase),
// once for all files marked until then, which may be before the rename:
// the entry names the new bytes' hash, which the file at that name does
// not have until the rename, so it reads as new until then.
// Only where the attribute cannot be written is the index written, and
// flushed, before the rename: at once, or once for a whole batch of files
// marked with IndexWrite::BEFORE_RENAME (DoneMarks::write_index).
// Cost: a record whose size and time (and, in the index, inode) still
// match the file is taken at its word; only when they differ are the
// file's bytes read and hashed, and when the hash matches, both records
// are brought up to date (the attribute at once, the index at the end of
// the search), so the next run reads nothing again. An index entry that
// names the file as done under its very inode, size and time settles it
// alone: the attribute is not read then (nor brought up to date), so that
// a folder of done files costs one look at each. Every other state is
// read from both records, as a done record of the same bytes in either
// wins over a waiting or failed one.
//
// A record without "orig=" is read as before: a conversion whose original
// was not kept. A binary older than the store reads a record with it as no
// record at all (its attribute and its whole index).
//
// The earlier form of the attribute, "ino=I size=S mtime=SEC.NSEC" (and
// with "waiting " before it), still counts while inode, size and time
// match; the file is then hashed once and given both records.
#ifndef KESTRUNE_MARKS_DONE_MARK_H_
#define KESTRUNE_MARKS_DONE_MARK_H_

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/content_hash.h"
#include "platform/env.h"

namespace kestrune {

inline constexpr std::string_view MARK_INDEX = ".kestrune.index";
// The index's temporary: a ".kestrune-" name, which the clean-up of stale
// temporaries removes after a crash.
inline constexpr std::string_view MARK_INDEX_TEMP_PREFIX = ".kestrune-index-";
// The extended attribute that holds a file's record, and the start of the
// names of all the program's own attributes, which describe the file they
// are on and are never carried over to another (WritableFile::keep_xattrs_of).
inline constexpr std::string_view OWN_XATTR_PREFIX = "user.kestrune.";
inline constexpr std::string_view MARK_ATTR = "user.kestrune.clear";

// The records a file's bytes can carry: converted and done (the archive
// attribute clear), converted but waiting for its attachment, or left as
// it came because its attachment could not be decoded from these very
// bytes (failed: the reason the run that tried told, so that later runs
// neither run the decoder on them again nor count the failure again).
enum class MarkKind { DONE, WAITING, FAILED };
// What a file's records say of its bytes as they are now.
enum class MarkState { NEW, DONE, WAITING, FAILED };
// When the folder index takes the mark of a file about to be renamed,
// where the file's attribute cannot: before the mark call returns (NOW), or
// when the caller writes it for many files at once (BEFORE_RENAME: the
// caller calls DoneMarks::write_index before the renames, and renames only
// when that succeeded).
enum class IndexWrite { NOW, BEFORE_RENAME };

// What one record says of one file.
struct MarkRecord {
  MarkKind kind = MarkKind::DONE;
  ContentHash hash;
  std::uint64_t inode = 0;  // kept in the index only
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  // WAITING: the attachment the file waits for; FAILED: why its
  // attachment could not be decoded.
  std::string attach_name;
  // The hash of the bytes the file had before its conversion, where they
  // are kept in the store of originals.
  std::optional<ContentHash> original;
  bool operator==(const MarkRecord&) const = default;
};

// All the records say of a file as it is now (DoneMarks::inspect).
struct MarkView {
  MarkState state = MarkState::NEW;
  std::string attach_name;              // WAITING: what it waits for
  std::optional<ContentHash> original;  // DONE, WAITING: the kept original
  // NEW: a record of the program's names the file, for other bytes than
  // it holds now (it changed since it was converted).
  bool changed = false;
};

// One folder's index as this process knows it.
struct FolderIndex {
  std::uint64_t device = 0;  // the folder's identity
  std::uint64_t inode = 0;
  std::string dir;           // the path it is reached by
  FileStamp file;            // the index file as last read or written
  std::map<std::string, MarkRecord> entries;
  bool dirty = false;        // entries not yet written (besides before_rename)
  // Entries that only the index is to keep, of files about to be renamed
  // into the folder (IndexWrite::BEFORE_RENAME), also in entries: never
  // dropped before they are written, and put back when the index is read
  // anew.
  std::map<std::string, MarkRecord> before_rename;
  bool warned = false;       // the user was told it cannot be written
};

// The folder indexes a DoneMarks has read, each checked against the index
// file's stamp before use so that a change made by anyone else is seen:
// at every use, or once per directory search for the lookups it makes.
// (A deque: an index in use stays where it is while another is added.)
class MarkBook {
 public:
  std::deque<FolderIndex> folders;
  // The directory searches under way (DoneMarks::begin_search), the
  // latest last: a lookup in such a folder takes the index as it was
  // checked when the search began, with this process's own changes since.
  struct Search {
    std::string dir;
    FolderIndex* index;  // nullptr: dir was no folder then
  };
  std::vector<Search> searches;
};

// A hash as the records write it: 32 lower-case hex digits, and back.
std::string hash_hex(const ContentHash& h);
bool parse_hash_hex(std::string_view text, ContentHash* h);

}  // namespace kestrune

#endif  // KESTRUNE_MARKS_DONE_MARK_H_
