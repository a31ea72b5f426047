#include "marks/done_mark.h"

#include <xxhash.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>

#include "marks/done_marks.h"
#include "platform/files.h"
#include "platform/folder_probe.h"
#include "platform/leftovers.h"
#include "platform/text.h"

namespace kestrune {

namespace {

// The record texts: a file's attribute, and its folder's index.
std::string attr_text(const MarkRecord& r);
std::string index_text(const std::map<std::string, MarkRecord>& entries);

constexpr std::size_t HASH_CHUNK = 64 * 1024;
constexpr std::string_view INDEX_HEADER = "kestrune index 1\n";
constexpr std::string_view INDEX_END = "end ";
constexpr std::string_view WAITING_TAG = "waiting ";
constexpr std::string_view FAILED_TAG = "failed ";
constexpr char ATTACH_SEPARATOR = '\n';
constexpr std::string_view KIND_DONE = "done";
constexpr std::string_view KIND_WAITING = "waiting";
constexpr std::string_view KIND_FAILED = "failed";
constexpr std::string_view HASH_KEY = "xxh3=";
constexpr std::string_view OLD_INODE_KEY = "ino=";
constexpr std::string_view SIZE_KEY = "size=";
constexpr std::string_view MTIME_KEY = "mtime=";
constexpr std::string_view ORIGINAL_KEY = "orig=";
constexpr std::size_t HASH_DIGITS = 32;
constexpr std::size_t NSEC_DIGITS = 9;
// Far above the longest attribute record: a waiting record holds an
// attachment name of at most 79 bytes besides it. A longer value is no
// record of the program's, and is not read.
constexpr std::size_t MARK_MAX = 1024;
// Far above the index of any real folder: a bigger file is not an index,
// and is not read into memory.
constexpr std::uint64_t INDEX_MAX = std::uint64_t{256} << 20;

// ---- Hashes ----

ContentHash from_xxh(XXH128_hash_t h) { return {h.high64, h.low64}; }

ContentHash hash_text(std::string_view text) { return from_xxh(XXH3_128bits(text.data(), text.size())); }


Status hash_file(Env& env, const std::string& path, ContentHash* hash) {
  std::unique_ptr<SequentialFile> in;
  Status s = env.open_read(path, &in);
  if (!s.ok()) return s;
  ContentHasher hasher;
  std::vector<std::uint8_t> buf(HASH_CHUNK);
  std::size_t got = 0;
  do {
    s = in->read(buf, &got);
    if (!s.ok()) return s;
    hasher.update(std::span<const std::uint8_t>(buf.data(), got));
  } while (got == buf.size());
  *hash = hasher.digest();
  return Status();
}

std::string hex(const ContentHash& h) {
  char text[HASH_DIGITS + 1];
  std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, h.high, h.low);
  return text;
}

bool parse_hex(std::string_view text, ContentHash* h) {
  if (text.size() != HASH_DIGITS) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  const char* mid = text.data() + HASH_DIGITS / 2;
  return std::from_chars(text.data(), mid, h->high, 16).ptr == mid &&
         std::from_chars(mid, text.data() + text.size(), h->low, 16).ptr == text.data() + text.size();
}

// ---- Numbers and times ----

template <typename Int>
bool parse_int(std::string_view text, Int* value) {
  if (text.empty() || text[0] == '+' || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return err == std::errc() && end == text.data() + text.size();
}

std::string time_text(std::int64_t sec, std::int64_t nsec) {
  char text[48];
  std::snprintf(text, sizeof text, "%" PRId64 ".%09" PRId64, sec, nsec);
  return text;
}

bool parse_time(std::string_view text, std::int64_t* sec, std::int64_t* nsec) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || text.size() - dot - 1 != NSEC_DIGITS) return false;
  std::string_view frac = text.substr(dot + 1);
  while (frac.size() > 1 && frac[0] == '0') frac.remove_prefix(1);
  return parse_int(text.substr(0, dot), sec) && parse_int(frac, nsec);
}

// Splits off the next field of text, up to a blank (which is dropped).
bool next_field(std::string_view* text, std::string_view* field) {
  const std::size_t blank = text->find(' ');
  if (blank == std::string_view::npos) return false;
  *field = text->substr(0, blank);
  text->remove_prefix(blank + 1);
  return true;
}

bool take_key(std::string_view field, std::string_view key, std::string_view* value) {
  if (!field.starts_with(key)) return false;
  *value = field.substr(key.size());
  return true;
}

// Whether a record of kind carries a text after its fields: the waiting
// record its attachment's name, the failed record its reason.
bool carries_text(MarkKind kind) { return kind != MarkKind::DONE; }

MarkState state_of(MarkKind kind) {
  switch (kind) {
    case MarkKind::DONE: return MarkState::DONE;
    case MarkKind::WAITING: return MarkState::WAITING;
    default: return MarkState::FAILED;
  }
}

// ---- The attribute record ----

enum class AttrForm { NONE, CURRENT, OLD };

struct AttrRecord {
  AttrForm form = AttrForm::NONE;
  MarkRecord rec;  // OLD: the inode, no hash
};

AttrRecord parse_attr(std::string_view text) {
  AttrRecord a;
  MarkRecord r;
  const bool waiting = text.starts_with(WAITING_TAG);
  if (waiting || text.starts_with(FAILED_TAG)) {
    r.kind = waiting ? MarkKind::WAITING : MarkKind::FAILED;
    text.remove_prefix(waiting ? WAITING_TAG.size() : FAILED_TAG.size());
    const std::size_t end = text.find(ATTACH_SEPARATOR);
    if (end == std::string_view::npos) return a;
    r.attach_name = std::string(text.substr(end + 1));
    text = text.substr(0, end);
  }
  std::string line(text);
  line.push_back(' ');  // every field ends in a blank
  std::string_view rest = line;
  std::string_view first, size, mtime, value, orig;
  if (!next_field(&rest, &first) || !next_field(&rest, &size) || !next_field(&rest, &mtime)) return a;
  if (!rest.empty()) {
    ContentHash h;
    if (!next_field(&rest, &orig) || !rest.empty() || !take_key(orig, ORIGINAL_KEY, &value) || !parse_hex(value, &h))
      return a;
    r.original = h;
  }
  if (!take_key(size, SIZE_KEY, &value) || !parse_int(value, &r.size)) return a;
  if (!take_key(mtime, MTIME_KEY, &value) || !parse_time(value, &r.mtime_sec, &r.mtime_nsec)) return a;
  if (take_key(first, HASH_KEY, &value) && parse_hex(value, &r.hash)) {
    a.form = AttrForm::CURRENT;
  } else if (!r.original && take_key(first, OLD_INODE_KEY, &value) && parse_int(value, &r.inode)) {
    a.form = AttrForm::OLD;
  } else {
    return a;
  }
  a.rec = r;
  return a;
}

// ---- The index ----

std::string_view kind_word(MarkKind kind) {
  switch (kind) {
    case MarkKind::DONE: return KIND_DONE;
    case MarkKind::WAITING: return KIND_WAITING;
    default: return KIND_FAILED;
  }
}

// One entry line, from *text on; *text is left after it.
bool parse_entry(std::string_view* text, std::string* name, MarkRecord* r) {
  std::string_view kind, hash, inode, size, mtime, length;
  if (!next_field(text, &kind) || !next_field(text, &hash) || !next_field(text, &inode)) return false;
  if (std::string_view value; take_key(inode, ORIGINAL_KEY, &value)) {
    ContentHash h;
    if (!parse_hex(value, &h) || !next_field(text, &inode)) return false;
    r->original = h;
  }
  if (!next_field(text, &size) || !next_field(text, &mtime) || !next_field(text, &length)) return false;
  if (kind == KIND_DONE) r->kind = MarkKind::DONE;
  else if (kind == KIND_WAITING) r->kind = MarkKind::WAITING;
  else if (kind == KIND_FAILED) r->kind = MarkKind::FAILED;
  else return false;
  std::size_t n = 0;
  if (!parse_hex(hash, &r->hash) || !parse_int(inode, &r->inode) || !parse_int(size, &r->size) ||
      !parse_time(mtime, &r->mtime_sec, &r->mtime_nsec) || !parse_int(length, &n) || n == 0 ||
      text->size() <= n)
    return false;
  *name = std::string(text->substr(0, n));
  const char after = (*text)[n];
  text->remove_prefix(n + 1);
  if (carries_text(r->kind)) {
    // The attachment's name, or the reason, counted like the file's.
    std::size_t a = 0;
    if (after != ' ' || !next_field(text, &length) || (length != "0" && !parse_int(length, &a)) ||
        text->size() <= a || (*text)[a] != '\n')
      return false;
    r->attach_name = std::string(text->substr(0, a));
    text->remove_prefix(a + 1);
  } else if (after != '\n') {
    return false;
  }
  return name->find('/') == std::string::npos;
}

bool parse_index(std::string_view text, std::map<std::string, MarkRecord>* entries) {
  entries->clear();
  if (!text.starts_with(INDEX_HEADER)) return false;
  std::string_view rest = text.substr(INDEX_HEADER.size());
  while (!rest.starts_with(INDEX_END)) {
    std::string name;
    MarkRecord r;
    if (!parse_entry(&rest, &name, &r)) return false;
    // The index is written in name order: each entry goes at the end, with
    // no search (a name out of order is put in its place all the same).
    const std::size_t before = entries->size();
    entries->emplace_hint(entries->end(), std::move(name), std::move(r));
    if (entries->size() == before) return false;  // a name twice
  }
  const std::string_view body = text.substr(0, text.size() - rest.size());
  ContentHash sum;
  return rest.size() == INDEX_END.size() + HASH_DIGITS + 1 && rest.back() == '\n' &&
         parse_hex(rest.substr(INDEX_END.size(), HASH_DIGITS), &sum) && sum == hash_text(body);
}

Status read_whole(Env& env, const std::string& path, std::uint64_t size, std::string* text) {
  std::unique_ptr<SequentialFile> in;
  Status s = env.open_read(path, &in);
  if (!s.ok()) return s;
  text->assign(static_cast<std::size_t>(size) + 1, '\0');  // one more: a file that grew shows
  std::size_t got = 0;
  s = in->read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text->data()), text->size()), &got);
  text->resize(got);
  return s;
}

void warn_unreadable(Report& report, const std::string& path, const std::string& why) {
  report.note(path + " cannot be read (" + why + "); it counts as empty");
}

// Fills f from its index file as it now stands; one that cannot be read
// counts as empty.
void load_index(Env& env, Report& report, FolderIndex& f, const FileStamp& file) {
  f.entries.clear();
  f.dirty = false;
  f.file = file;
  if (file.kind == FileKind::MISSING) return;
  const std::string path = join_path_here(f.dir, MARK_INDEX);
  if (file.kind != FileKind::REGULAR) return warn_unreadable(report, path, "not a regular file");
  if (file.size > INDEX_MAX) return warn_unreadable(report, path, "it is damaged");
  std::string text;
  if (Status s = read_whole(env, path, file.size, &text); !s.ok()) return warn_unreadable(report, path, s.message());
  if (parse_index(text, &f.entries)) return;
  f.entries.clear();
  warn_unreadable(report, path, "it is damaged");
}

// Reads f's index file (of stamp file) anew, keeping the entries that
// only the index is to hold and that are not written yet.
void reload_index(Env& env, Report& report, FolderIndex& f, const FileStamp& file) {
  load_index(env, report, f, file);
  for (const auto& [name, r] : f.before_rename) f.entries[name] = r;
}

// dir's index as it now stands on disk (with this process's entries not
// yet written, while nobody else changed it), or nullptr when dir is no
// folder.
FolderIndex* index_for(Env& env, Report& report, MarkBook& book, const std::string& dir) {
  FileStamp d;
  if (!env.stamp(dir, &d).ok() || d.kind != FileKind::DIRECTORY) return nullptr;
  FolderIndex* f = nullptr;
  // By path as well: a folder removed and made anew may get the old one's
  // inode.
  for (FolderIndex& known : book.folders)
    if (known.device == d.device && known.inode == d.inode && known.dir == dir) f = &known;
  FileStamp file;
  ignore(env.stamp(join_path_here(dir, MARK_INDEX), &file));  // kind MISSING when there is none
  if (f != nullptr && f->file == file) return f;
  if (f == nullptr) {
    f = &book.folders.emplace_back();
    f->device = d.device;
    f->inode = d.inode;
    f->dir = dir;
  }
  reload_index(env, report, *f, file);
  return f;
}

// dir's index for a lookup: as it was checked when the search under way
// over dir began, else as index_for finds it.
FolderIndex* index_to_look_up(Env& env, Report& report, MarkBook& book, const std::string& dir) {
  for (auto it = book.searches.rbegin(); it != book.searches.rend(); ++it)
    if (it->dir == dir) return it->index != nullptr ? it->index : index_for(env, report, book, dir);
  return index_for(env, report, book, dir);
}

// Creates a new index temporary in dir; a name that is taken is passed over.
Status create_index_temp(Env& env, const std::string& dir, std::string* temp, std::unique_ptr<WritableFile>* file) {
  return create_unique(env, dir, MARK_INDEX_TEMP_PREFIX, temp, file);
}

// Writes f whole under a temporary name, flushes it, renames it over the
// index and flushes the folder: the index on disk is the old one or the
// new one, complete, at every instant.
Status save_index(Env& env, FolderIndex& f) {
  const std::string text = index_text(f.entries);
  std::string temp;
  std::unique_ptr<WritableFile> out;
  Status s = create_index_temp(env, f.dir, &temp, &out);
  if (!s.ok()) return s;
  s = out->append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (s.ok()) s = out->sync();
  if (Status closed = out->close(); s.ok()) s = closed;
  out.reset();
  const std::string path = join_path_here(f.dir, MARK_INDEX);
  if (s.ok()) s = env.rename(temp, path);
  if (!s.ok()) {
    remove_temp(env, temp);
    return s;
  }
  // An index whose stamp cannot be read is read again at its next use.
  ignore(env.stamp(path, &f.file));
  f.dirty = false;
  f.before_rename.clear();  // on disk now, like every other entry
  return env.sync_dir(f.dir);
}

// Writes the entries of f not yet on disk. Only if nobody changed the
// index meanwhile, for the entries this run's files' attributes also hold
// (the next search brings them into the index again); entries that only the
// index is to keep are put into the index as it now stands and written.
Status save_pending(Env& env, Report& report, FolderIndex& f) {
  FileStamp file;
  ignore(env.stamp(join_path_here(f.dir, MARK_INDEX), &file));  // kind MISSING when there is none
  if (file != f.file) {
    if (f.before_rename.empty()) {
      f.dirty = false;
      return Status();
    }
    reload_index(env, report, f, file);
  }
  return save_index(env, f);
}

// Once per folder and run: the marks there are kept in the attributes alone.
void warn_unwritable(Report& report, FolderIndex& f, const Status& why) {
  if (f.warned) return;
  f.warned = true;
  report.note(join_path_here(f.dir, MARK_INDEX) + " cannot be written (" + why.message() +
              "); the done-marks here are kept in the files' extended attributes alone");
}

bool stamp_matches(const MarkRecord& r, const FileStamp& st, bool with_inode) {
  return r.size == st.size && r.mtime_sec == st.mtime_sec && r.mtime_nsec == st.mtime_nsec &&
         (!with_inode || r.inode == st.inode);
}

MarkRecord record_of(MarkKind kind, const ContentHash& hash, const FileStamp& st, std::string_view attach_name) {
  return {.kind = kind, .hash = hash, .inode = st.inode, .size = st.size, .mtime_sec = st.mtime_sec,
          .mtime_nsec = st.mtime_nsec,
          .attach_name = carries_text(kind) ? std::string(attach_name) : std::string(),
          .original = std::nullopt};
}

// What a lookup knows of the file before it reads a record.
struct FileLook {
  FileStamp stamp;
  std::int64_t change_ns = 0;  // when its inode last changed
};

// The mark of the file at path, which looks as *known (looked at here when
// nullptr), its records brought up to date when they name its bytes under
// an older stamp (unless read_only); *view: all the records say of it.
MarkState look_up(Env& env, Report& report, MarkBook& book, const std::string& path, const FileLook* known,
                  bool read_only, MarkView* view) {
  *view = MarkView{};
  std::string* attach_name = &view->attach_name;
  FileLook look;
  if (known != nullptr) look = *known;
  else if (!env.stamp_and_change(path, &look.stamp, &look.change_ns).ok()) return MarkState::NEW;
  const FileStamp& st = look.stamp;
  if (st.kind != FileKind::REGULAR) return MarkState::NEW;
  const std::string name = last_component(path);
  FolderIndex* f = index_to_look_up(env, report, book, folder_of(path));
  const MarkRecord* e = nullptr;
  if (f != nullptr) {
    const auto it = f->entries.find(name);
    if (it != f->entries.end()) e = &it->second;
  }
  // Done under this very inode, size and time: whatever the attribute
  // says, the lookup below would end in done with this entry's original
  // (done wins over waiting and failed), and would leave the entry as it
  // is. It would only bring the attribute up to date, which needs no look
  // where nothing is written, nor while nothing changed the file's inode
  // since the index file was written (a removed or rewritten attribute
  // changes it): the process that wrote the index had written the
  // attribute first (so an attribute that could not be written then is
  // not tried again while the entry holds). Equal times are no proof of
  // order, as a file system's clock moves in ticks.
  if (e != nullptr && e->kind == MarkKind::DONE && stamp_matches(*e, st, true) &&
      (read_only || look.change_ns < f->file.mtime_ns())) {
    view->original = e->original;
    view->state = MarkState::DONE;
    return view->state;
  }
  std::string value;
  const AttrRecord a =
      env.read_xattr(path, std::string(MARK_ATTR), MARK_MAX, &value).ok() ? parse_attr(value) : AttrRecord{};

  // The record that names the file's bytes, if one does: by size and time
  // alone where they still match, else by the hash of the bytes.
  std::optional<MarkRecord> found;
  const bool attr_current = a.form == AttrForm::CURRENT;
  if (attr_current && stamp_matches(a.rec, st, false)) {
    found = a.rec;
  } else if (e != nullptr && stamp_matches(*e, st, true)) {
    found = *e;
  } else if (a.form == AttrForm::OLD && stamp_matches(a.rec, st, true)) {
    ContentHash h;
    if (!hash_file(env, path, &h).ok()) {
      *attach_name = a.rec.attach_name;
      view->state = state_of(a.rec.kind);
      return view->state;
    }
    found = a.rec;
    found->hash = h;
  } else if (attr_current || e != nullptr) {
    ContentHash h;
    if (!hash_file(env, path, &h).ok()) return MarkState::NEW;
    if (e != nullptr && e->hash == h) found = *e;
    if (attr_current && a.rec.hash == h && (!found || a.rec.kind == MarkKind::DONE)) found = a.rec;
  }
  if (!found) {
    view->changed = a.form != AttrForm::NONE || e != nullptr;
    return MarkState::NEW;
  }
  // Done wins over waiting when the other record names the same bytes as
  // done: a waiting record is only ever replaced by a done one.
  MarkKind kind = found->kind;
  if ((e != nullptr && e->hash == found->hash && e->kind == MarkKind::DONE) ||
      (attr_current && a.rec.hash == found->hash && a.rec.kind == MarkKind::DONE))
    kind = MarkKind::DONE;

  MarkRecord now = record_of(kind, found->hash, st, found->attach_name);
  // The kept original, as either record of these bytes names it.
  now.original = found->original;
  if (!now.original && e != nullptr && e->hash == found->hash) now.original = e->original;
  if (!now.original && attr_current && a.rec.hash == found->hash) now.original = a.rec.original;
  *attach_name = now.attach_name;
  view->original = now.original;
  view->state = state_of(kind);
  if (read_only) return view->state;
  const std::string text = attr_text(now);
  if (value != text) ignore(env.write_xattr(path, std::string(MARK_ATTR), text));  // where it cannot, the index serves
  if (f != nullptr && (e == nullptr || !(*e == now))) {
    f->entries[name] = now;
    f->dirty = true;
  }
  return view->state;
}

// The original that the file's attribute names for the bytes of hash h,
// if it does: a waiting message marked done when its attachment came, or
// a file marked again with the same bytes, keeps the original its record
// named.
std::optional<ContentHash> original_named_for(Env& env, const std::string& path, const ContentHash& h) {
  std::string value;
  if (!env.read_xattr(path, std::string(MARK_ATTR), MARK_MAX, &value).ok()) return std::nullopt;
  const AttrRecord a = parse_attr(value);
  if (a.form != AttrForm::CURRENT || !(a.rec.hash == h)) return std::nullopt;
  return a.rec.original;
}

std::string attr_text(const MarkRecord& r) {
  std::string text = r.kind == MarkKind::WAITING  ? std::string(WAITING_TAG)
                     : r.kind == MarkKind::FAILED ? std::string(FAILED_TAG)
                                                  : std::string();
  text += std::string(HASH_KEY) + hex(r.hash) + " " + std::string(SIZE_KEY) + std::to_string(r.size) + " " +
          std::string(MTIME_KEY) + time_text(r.mtime_sec, r.mtime_nsec);
  if (r.original) text.append(" ").append(ORIGINAL_KEY).append(hex(*r.original));
  if (carries_text(r.kind)) {
    text.push_back(ATTACH_SEPARATOR);
    text += r.attach_name;
  }
  return text;
}

std::string index_text(const std::map<std::string, MarkRecord>& entries) {
  std::string text(INDEX_HEADER);
  for (const auto& [name, r] : entries) {
    text += std::string(kind_word(r.kind)) + " " + hex(r.hash) + " ";
    if (r.original) text.append(ORIGINAL_KEY).append(hex(*r.original)).append(" ");
    text += std::to_string(r.inode) + " " +
            std::to_string(r.size) + " " + time_text(r.mtime_sec, r.mtime_nsec) + " " +
            std::to_string(name.size()) + " " + name;
    // Appended piece by piece: GCC 12 takes a chain of + here for an
    // overlapping copy at -O3 (-Wrestrict).
    if (carries_text(r.kind))
      text.append(" ").append(std::to_string(r.attach_name.size())).append(" ").append(r.attach_name);
    text += "\n";
  }
  const std::string sum = hex(hash_text(text));
  text += std::string(INDEX_END) + sum + "\n";
  return text;
}

}  // namespace

std::string hash_hex(const ContentHash& h) { return hex(h); }
bool parse_hash_hex(std::string_view text, ContentHash* h) { return parse_hex(text, h); }

MarkState DoneMarks::mark_state(const std::string& path, std::string* attach_name) {
  MarkView view;
  const MarkState state = look_up(env_, report_, book_, path, nullptr, read_only_, &view);
  if (attach_name != nullptr) *attach_name = std::move(view.attach_name);
  return state;
}

MarkState DoneMarks::mark_state(const std::string& path, const FileStamp& st, std::int64_t change_ns,
                                std::string* attach_name) {
  MarkView view;
  const FileLook look{st, change_ns};
  const MarkState state = look_up(env_, report_, book_, path, &look, read_only_, &view);
  if (attach_name != nullptr) *attach_name = std::move(view.attach_name);
  return state;
}

MarkView DoneMarks::inspect(const std::string& path) {
  MarkView view;
  look_up(env_, report_, book_, path, nullptr, read_only_, &view);
  return view;
}

void DoneMarks::begin_search(const std::string& dir) {
  // Checked now, also when a search of dir is under way already: the
  // folder may have been replaced since that one began. Where dir is no
  // folder now, each lookup looks for itself.
  book_.searches.push_back({dir, index_for(env_, report_, book_, dir)});
}

void DoneMarks::end_search(const std::string& dir) {
  for (auto it = book_.searches.rbegin(); it != book_.searches.rend(); ++it)
    if (it->dir == dir) {
      book_.searches.erase(std::next(it).base());
      return;
    }
}

bool DoneMarks::archive_set(const std::string& path) { return mark_state(path) != MarkState::DONE; }

bool DoneMarks::waiting(const std::string& path, std::string* attach_name) {
  return mark_state(path, attach_name) == MarkState::WAITING;
}

Status DoneMarks::clear_archive(const std::string& path) { return mark_file(path, path, MarkKind::DONE); }

Status DoneMarks::mark_file(const std::string& file_path, const std::string& final_path, MarkKind kind,
                            std::string_view attach_name, const ContentHash* known, IndexWrite when,
                            const ContentHash* original) {
  if (read_only_) return Status::error("nothing is written in this mode", "mark " + file_path);
  FileStamp st;
  if (Status s = env_.stamp(file_path, &st); !s.ok()) return s;
  if (st.kind != FileKind::REGULAR) return Status::error("not a regular file", "mark " + file_path);
  ContentHash h;
  if (known != nullptr) h = *known;
  else if (Status s = hash_file(env_, file_path, &h); !s.ok()) return s;
  return record_mark(nullptr, file_path, final_path, MarkedBytes{st, h}, kind, attach_name, when, original);
}

Status DoneMarks::record_mark(WritableFile* open_file, const std::string& file_path, const std::string& final_path,
                              const MarkedBytes& bytes, MarkKind kind, std::string_view attach_name,
                              IndexWrite when, const ContentHash* original) {
  const ContentHash& h = bytes.hash;
  MarkRecord r = record_of(kind, h, bytes.stamp, attach_name);
  if (original != nullptr) r.original = *original;
  else r.original = original_named_for(env_, file_path, h);
  const std::string text = attr_text(r);
  const Status attr = open_file != nullptr ? open_file->write_xattr(std::string(MARK_ATTR), text)
                                           : env_.write_xattr(file_path, std::string(MARK_ATTR), text);

  const std::string name = last_component(final_path);
  const bool about_to_be_renamed = file_path != final_path;
  // Where the index is not written before this returns, the index as the
  // search under way over its folder checked it serves, with no look at
  // the folder and its index file per mark: whatever writes the entry
  // later (save_marks, write_index) looks at the index file again first.
  const bool written_later = about_to_be_renamed && (attr.ok() || when == IndexWrite::BEFORE_RENAME);
  FolderIndex* f = name.empty()     ? nullptr
                   : written_later ? index_to_look_up(env_, report_, book_, folder_of(final_path))
                                   : index_for(env_, report_, book_, folder_of(final_path));
  if (f == nullptr) return attr.ok() ? attr : Status::from_errno("", ENOTDIR, "mark " + file_path + " in the index of its folder");
  const auto before = f->entries.find(name);
  const std::optional<MarkRecord> prior =
      before == f->entries.end() ? std::nullopt : std::optional<MarkRecord>(before->second);
  const bool was_dirty = f->dirty;
  // Where no attribute names it (a file system without them), the index
  // entry of the same bytes may.
  if (!r.original && prior && prior->hash == h && file_path == final_path) r.original = prior->original;
  f->entries[name] = r;
  // A file about to be renamed whose attribute took the mark carries it
  // through the rename (the caller flushes it with the file): its index
  // entry waits for the end of the search, which writes the index once for
  // every file marked in it, not once per file.
  // Where the attribute failed, a batch of such files may have the index
  // written once before their renames, rather than once per file.
  if (about_to_be_renamed && attr.ok()) {
    f->dirty = true;
    f->before_rename.erase(name);
    return Status();
  }
  if (about_to_be_renamed && when == IndexWrite::BEFORE_RENAME) {
    f->before_rename[name] = r;
    return Status();
  }
  const Status saved = save_index(env_, *f);
  if (saved.ok()) return Status();
  if (!attr.ok()) {
    // Neither record holds: this process must not read the file as marked.
    if (prior) f->entries[name] = *prior;
    else f->entries.erase(name);
    f->dirty = was_dirty;
    return saved;
  }
  f->dirty = true;  // tried again when the search ends
  warn_unwritable(report_, *f, saved);
  return Status();
}

Status DoneMarks::mark_written(WritableFile& file, const std::string& file_path, const std::string& final_path,
                               MarkKind kind, std::string_view attach_name, IndexWrite when,
                               const ContentHash* original) {
  if (read_only_) return Status::error("nothing is written in this mode", "mark " + file_path);
  ContentHash written;
  if (!file.written_hash(&written)) return mark_file(file_path, final_path, kind, attach_name, nullptr, when, original);
  // The file as written, and its attribute, through the open file: a file
  // this process made and wrote is a regular file.
  FileStamp st;
  if (Status s = file.stamp(&st); !s.ok()) return s;
  return record_mark(&file, file_path, final_path, MarkedBytes{st, written}, kind, attach_name, when, original);
}

void DoneMarks::forget_mark(const std::string& final_path) {
  const std::string name = last_component(final_path);
  if (name.empty()) return;
  FolderIndex* f = index_for(env_, report_, book_, folder_of(final_path));
  if (f == nullptr) return;
  // An entry still waiting for write_index never reached the disk.
  const bool written = f->before_rename.erase(name) == 0;
  if (f->entries.erase(name) > 0 && written) f->dirty = true;
}

Status DoneMarks::write_index(const std::string& dir) {
  if (read_only_) return Status();
  for (FolderIndex& f : book_.folders)
    if (f.dir == dir && !f.before_rename.empty()) return save_pending(env_, report_, f);
  return Status();
}

void DoneMarks::save_marks() {
  if (read_only_) return;
  for (FolderIndex& f : book_.folders) {
    if (!f.dirty && f.before_rename.empty()) continue;
    // Entries of files still to be renamed have no attribute to fall back
    // on: their write-back, which writes the index first, reports them.
    if (Status s = save_pending(env_, report_, f); !s.ok() && f.before_rename.empty())
      warn_unwritable(report_, f, s);
  }
}

Status DoneMarks::check_archive_support(const std::string& dir) {
  // Before the probe is made: in an append-only folder it would stay.
  if (Status s = check_folder_flags(env_, dir); !s.ok()) return s;
  std::string probe;
  std::unique_ptr<WritableFile> file;
  if (Status s = create_index_temp(env_, dir, &probe, &file); !s.ok())
    return s.within("cannot make a probe file");
  // The probe is empty and goes at once: how its closing went tells nothing.
  ignore(file->close());
  file.reset();
  // The index is put in place by a rename, and what a run made for itself
  // is removed.
  return rename_and_remove_probe(env_, probe);
}

}  // namespace kestrune
