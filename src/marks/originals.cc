#include "marks/originals.h"

#include <cerrno>
#include <memory>
#include <vector>

#include "marks/done_mark.h"
#include "platform/files.h"
#include "platform/leftovers.h"
#include "platform/text.h"

namespace kestrune {

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr std::size_t HASH_DIGITS = 32;

// The errors of a link that the file system, not the file, refuses: no
// hard links there, another file system, too many links already, or links
// not allowed to this user (protected_hardlinks). The bytes are then copied.
bool link_unsupported(int code) {
  return code == EPERM || code == EXDEV || code == ENOTSUP || code == EOPNOTSUPP || code == EMLINK ||
         code == ENOSYS;
}

// Whether the entry name is one of the store's own (a hash), not a copy
// under way or anything someone else put there.
bool is_entry_name(std::string_view name) {
  ContentHash h;
  return name.size() == HASH_DIGITS && parse_hash_hex(name, &h);
}

}  // namespace

OriginalStore::OriginalStore(Env& env, std::string dir) : env_(env), folder_(join_path_here(dir, ORIGINALS_DIR)) {}

std::string OriginalStore::entry(const ContentHash& hash) const { return join_path(folder_, hash_hex(hash)); }

bool OriginalStore::has(const ContentHash& hash) { return env_.kind(entry(hash)) == FileKind::REGULAR; }

Status OriginalStore::keep(const std::string& message, const ContentHash& hash, const FileStamp& stamp, Kept* kept) {
  // A link or anything else in place of the folder is not followed: the
  // originals of private mail never go where a link points.
  const FileKind folder = env_.kind(folder_);
  if (folder == FileKind::MISSING) {
    Status made = env_.make_dir(folder_);
    if (!made.ok() && env_.kind(folder_) != FileKind::DIRECTORY) return made;
    // A new store has nothing to drop: it counts as looked at now, so that
    // the next run does not write a mark into a folder it leaves as it was.
    if (made.ok()) mark_looked_at();
  } else if (folder != FileKind::DIRECTORY) {
    return Status::error(folder_ + " is not a folder");
  }
  const std::string to = entry(hash);
  // The link first: where it can be made, the look at the name linked
  // below tells all that a look at the message before it would (the inode
  // converted, unchanged), and nothing stood at the entry's name.
  Status s = env_.link(message, to);
  if (s.ok()) return check_linked(to, stamp, kept);
  FileStamp now;
  if (!env_.stamp(message, &now).ok() || !(now == stamp)) {
    *kept = Kept::CHANGED;
    return Status();
  }
  if (s.code() == EEXIST) {
    FileStamp there;
    if (env_.stamp(to, &there).ok()) {
      // Equal bytes are kept once. One that does not hold them (changed in
      // place before its message was replaced) is made anew: read whole,
      // as this happens only for a message converted again after --undo,
      // or for equal messages.
      std::string why;
      if (there.kind == FileKind::REGULAR && there.size == stamp.size && check(hash, &why) == EntryCheck::GOOD) {
        *kept = Kept::ALREADY;
        return Status();
      }
      if (there.kind != FileKind::REGULAR) return Status::error(to + " is not a regular file");
      if (s = env_.remove(to); !s.ok()) return s;
    }
    s = env_.link(message, to);
    if (s.ok()) return check_linked(to, stamp, kept);
  }
  if (!link_unsupported(s.code())) return s;
  bool changed = false;
  if (s = copy_in(message, hash, to, &changed); !s.ok()) return s;
  *kept = changed ? Kept::CHANGED : Kept::COPIED;
  return Status();
}

// The name linked is the inode converted, unchanged: else the message was
// replaced or written to since (its copy will not go either).
Status OriginalStore::check_linked(const std::string& to, const FileStamp& stamp, Kept* kept) {
  FileStamp linked;
  if (env_.stamp(to, &linked).ok() && linked == stamp) {
    *kept = Kept::LINKED;
    return Status();
  }
  ignore(env_.remove(to));
  *kept = Kept::CHANGED;
  return Status();
}

// The bytes of message copied into the store under a temporary name, and
// renamed to to only when they are those of hash.
Status OriginalStore::copy_in(const std::string& message, const ContentHash& hash, const std::string& to,
                              bool* changed) {
  std::unique_ptr<SequentialFile> in;
  if (Status s = env_.open_read(message, &in); !s.ok()) return s;
  std::string temp;
  std::unique_ptr<WritableFile> out;
  if (Status s = create_unique(env_, folder_, ORIGINAL_TEMP_PREFIX, &temp, &out); !s.ok()) return s;
  std::uint64_t copied = 0;
  bool read_failed = false;
  Status s = copy_data(*in, *out, 0, &copied, &read_failed);
  ContentHash written;
  *changed = s.ok() && (!out->written_hash(&written) || !(written == hash));
  if (Status closed = out->close(); s.ok()) s = closed;
  out.reset();
  // Flushed with the batch's flush of the file system, like the link.
  if (s.ok() && !*changed) s = env_.rename(temp, to);
  if (!s.ok() || *changed) remove_temp(env_, temp);
  return s;
}

void OriginalStore::take_back(const ContentHash& hash) { ignore(env_.remove(entry(hash))); }

EntryCheck OriginalStore::check(const ContentHash& hash, std::string* why) {
  const std::string path = entry(hash);
  std::unique_ptr<SequentialFile> in;
  // A link put in place of the store would have bytes from elsewhere read
  // (and written into the message): only the folder itself counts.
  if (env_.kind(folder_) != FileKind::DIRECTORY) {
    *why = "its kept original " + path + " is missing: " + folder_ + " is not a folder";
    return EntryCheck::MISSING;
  }
  if (env_.kind(path) == FileKind::MISSING) {
    *why = "its kept original " + path + " is missing";
    return EntryCheck::MISSING;
  }
  if (Status s = env_.open_read(path, &in); !s.ok()) {
    *why = "its kept original " + path + " cannot be read: " + s.message();
    return EntryCheck::DAMAGED;
  }
  ContentHasher hasher;
  std::vector<std::uint8_t> buf(READ_CHUNK);
  std::size_t got = 0;
  do {
    if (Status s = in->read(buf, &got); !s.ok()) {
      *why = "its kept original " + path + " cannot be read: " + s.message();
      return EntryCheck::DAMAGED;
    }
    hasher.update(std::span<const std::uint8_t>(buf.data(), got));
  } while (got == buf.size());
  if (!(hasher.digest() == hash)) {
    *why = "its kept original " + path + " is damaged: its bytes are not those it was kept with";
    return EntryCheck::DAMAGED;
  }
  return EntryCheck::GOOD;
}

std::vector<std::string> OriginalStore::names() {
  std::vector<std::string> all, entries;
  if (env_.kind(folder_) != FileKind::DIRECTORY || !env_.list_dir(folder_, &all).ok()) return entries;
  for (std::string& name : all)
    if (is_entry_name(name)) entries.push_back(std::move(name));
  return entries;
}

OriginalStore::Totals OriginalStore::totals() {
  Totals t;
  for (const std::string& name : names()) {
    FileStamp st;
    if (!env_.stamp(join_path(folder_, name), &st).ok() || st.kind != FileKind::REGULAR) continue;
    ++t.entries;
    t.bytes += st.size;
  }
  return t;
}

void OriginalStore::mark_looked_at() {
  const std::string mark = join_path(folder_, PRUNE_MARK);
  ignore(env_.remove(mark));
  std::unique_ptr<WritableFile> made;
  if (env_.create_new(mark, &made).ok()) ignore(made->close());  // dated now: the look's time
}

void OriginalStore::prune(const std::function<std::set<std::string>()>& named, std::int64_t now) {
  if (env_.kind(folder_) != FileKind::DIRECTORY) return;
  const std::string mark = join_path(folder_, PRUNE_MARK);
  FileStamp last;
  // A mark dated ahead of the clock (the clock set back) counts as no mark.
  if (env_.stamp(mark, &last).ok() && last.kind == FileKind::REGULAR && last.mtime_sec <= now &&
      now - last.mtime_sec < PRUNE_EVERY_SECONDS)
    return;
  mark_looked_at();
  std::vector<std::string> all;
  if (!env_.list_dir(folder_, &all).ok()) return;
  std::vector<std::string> old;
  for (const std::string& name : all) {
    const std::string path = join_path(folder_, name);
    // A copy a stopped run had under way: no record names it.
    if (name.starts_with(ORIGINAL_TEMP_PREFIX)) {
      remove_temp(env_, path);
      continue;
    }
    std::int64_t changed = 0;
    if (!is_entry_name(name) || env_.kind(path) != FileKind::REGULAR || !env_.change_time(path, &changed).ok())
      continue;
    if (now - changed > DROP_AFTER_SECONDS) old.push_back(name);
  }
  if (old.empty()) return;
  const std::set<std::string> keep = named();
  for (const std::string& name : old)
    if (keep.count(name) == 0) ignore(env_.remove(join_path(folder_, name)));
}

}  // namespace kestrune
