// The real decoders, run so that nothing a mail says can reach outside the
// current folder.
//
// What the decoders do on their own (GNU sharutils 4.15 uudecode, mpack 1.6
// munpack), and why each step below exists:
//
// uudecode
//  - writes wherever the begin line points: "begin 644 ../../x" and
//    "begin 644 /tmp/abs" create files outside the folder, a name that is a
//    symbolic link is written through, "begin 644 a/b" writes into a
//    subfolder when it exists (else "fserr 2 ... performing 'freopen' on
//    a/b", status 8), and the names "-" and "/dev/stdout" send the decoded
//    bytes to standard output. So it always gets "-o" with a name cleaned
//    here, relative to a private folder.
//  - the begin line it accepts: "begin", optionally "-base64" and/or
//    "-encoded" (the name is then base64-encoded), one blank, more blanks,
//    at least one octal digit (the mode; it stops at the first non-octal
//    byte), blanks, and the name up to the line end with trailing blanks and
//    CR removed. It stops at the first line that starts with "begin" but is
//    not such a line ("beginning ...", "begin here"), with "Invalid or
//    missing 'begin' line", status 2; so it is handed a copy of its input
//    from the first valid begin line on. Only the first encoded file of an
//    input is decoded.
//  - does not know "-Y" ("illegal option -- Y", status 1): it replaces an
//    existing file by default, so "-Y" is not passed on.
//  - reads option presets from $HOME/.sharrc: "--no-load-opts" is passed.
//  - with "-o" it creates the output file before reading its input, so a
//    failed run leaves an empty file; a truncated input leaves a short one
//    ("Short file", status 2). It keeps the mode of the begin line without
//    its set-id bits (execute bits stay).
//  - prints nothing on standard output when it succeeds; its complaints
//    ("uudecode fatal error:" and a line naming the input and the fault) go
//    to standard error. A file cut short, or without its "end" line, gives
//    status 2: the status alone tells a complete decode.
//
// munpack
//  - prints one line per stored file on standard output, the name it chose
//    and the type ("x (application/octet-stream)"), or "Did not find
//    anything to unpack from NAME"; "Saving part 1 of 2 ID" for a partial
//    message. A missing input gives "NAME: No such file or directory" on
//    standard error, status 1.
//  - a base64 text that ends inside a group of four characters (a message
//    cut short) gives "munpack: warning: Premature EOF" on standard error,
//    and status 0, with the short file stored: so its standard error is
//    read, and any "munpack: warning: " line makes the decode count as
//    failed.
//  - cleans names itself: "../x" and "/tmp/abs" become "x" and "abs", blanks
//    and quotes become "X", "a/../../y" becomes "a/XX/XX/y"; but it keeps
//    subfolders ("a/b.txt" creates the folder a), a leading "-" and a
//    leading "." (hidden files), and names like "A.PLX" or "kestrune.mm".
//  - without "-f" it does not replace an existing file but appends ".1",
//    ".2", ...; "-q" would silence its messages; "-C DIR" changes folder
//    first. None of them is used: the private folder is fresh, and its
//    messages belong in the log.
//  - takes a part's name from Content-Disposition's filename= before
//    Content-Type's name=, also from a folded continuation line; an
//    unquoted value ends at a ";" in Content-Type, at a blank alone in
//    Content-Disposition. RFC 2231 forms (name*=, name*0=) are not read:
//    the part gets munpack's own name ("part1").
//  - takes a name as long as the mail gives it: one longer than the file
//    system holds gives "NAME: File name too long" on standard error, no
//    file, and status 0. So its copy of the input carries such a name cut
//    to the length a stored name may have (copy_with_names_fitted).
//  - writes the text before an attachment to NAME.desc.
//  - keeps the parts of a split (message/partial) message in
//    $TMPDIR/m-prts-$USER, outside the folder and through any link there;
//    so TMPDIR points into the private folder, and such parts are not kept
//    from one decoder run to the next.
#include "commands/decoder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <system_error>
#include <utility>

#include "commands/own_files.h"
#include "commands/decoded_names.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/leftovers.h"
#include "platform/text.h"

namespace kestrune {

namespace {

constexpr std::uint64_t DECODE_SPARE_BYTES = 64 * 1024;
constexpr std::uint64_t MIB = 1024 * 1024;
// Of the decoder's standard error, this much is kept to pass on and read.
constexpr std::size_t MAX_ERROR_TEXT = 64 * 1024;
constexpr std::string_view MUNPACK_WARNING = "munpack: warning: ";
constexpr std::string_view DESCRIPTION_SUFFIX = ".desc";

// Files deeper than this in the decoder's folder are not stored; the
// folder itself is removed however deep it goes, within remove_tree's bound.
constexpr int MAX_COLLECT_DEPTH = 64;

// Copies from's bytes from offset skip on into the new file to. The whole
// file is given a second name instead where the file system allows: the
// decoders only read their input, and the unpack pass writes its file
// anew for every message, never in place.
Status copy_file(Env& env, const std::string& from, std::uint64_t skip, const std::string& to,
                 std::uint64_t* copied) {
  *copied = 0;
  if (skip == 0) {
    FileStamp st;
    if (env.stamp(from, &st).ok() && st.kind == FileKind::REGULAR && env.link(from, to).ok()) {
      *copied = st.size;
      return Status();
    }
  }
  const auto reading = [&](const Status& e) { return e.within("cannot read " + from); };
  const auto writing = [&](const Status& e) { return e.within("cannot write " + to); };
  std::unique_ptr<SequentialFile> in;
  Status s = env.open_read(from, &in);
  if (!s.ok()) return reading(s);
  std::unique_ptr<WritableFile> out;
  s = env.create_new(to, &out);
  if (!s.ok()) return writing(s);
  bool read_failed = false;
  s = copy_data(*in, *out, skip, copied, &read_failed);
  if (Status closed = out->close(); s.ok()) s = closed;
  if (!s.ok()) return read_failed ? reading(s) : writing(s);
  return s;
}

// What a decoder left in its work folder: the regular files below it,
// each with its size, as paths relative to it in byte order; and every
// entry of the work folder itself, with its kind.
struct MadeFile {
  std::string rel;
  std::uint64_t bytes = 0;
};
struct WorkEntry {
  std::string name;
  FileKind kind = FileKind::MISSING;
};

void collect_files(Env& env, const std::string& dir, const std::string& rel, std::vector<MadeFile>* files,
                   std::vector<WorkEntry>* top, int depth = 0) {
  std::vector<std::string> names;
  if (depth >= MAX_COLLECT_DEPTH || !env.list_dir(dir, &names).ok()) return;
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string path = dir + "/" + n;
    const std::string sub = rel.empty() ? n : rel + "/" + n;
    const FileKind kind = env.kind(path);
    if (top != nullptr) top->push_back(WorkEntry{n, kind});
    switch (kind) {
      case FileKind::REGULAR: {
        FileStamp st;
        files->push_back(MadeFile{sub, env.stamp(path, &st).ok() ? st.size : 0});
        break;
      }
      case FileKind::DIRECTORY: collect_files(env, path, sub, files, nullptr, depth + 1); break;
      default: break;  // links and the like are deleted with the work folder's contents
    }
  }
}

}  // namespace

// The names of the current folder, in byte order, for the look for a
// file of the same bytes (find_same_file_here): listed once, when the
// first decoded file is stored, and kept up to date with the files stored
// since, instead of listed again for every file, which in a folder of
// thousands of messages costs more than the decoder itself. The folders
// in use at one time share it; it goes with the last of them, so it
// covers the stores of one write-back batch (or of one decoder run). A
// file that another program puts here meanwhile under such a name is not
// seen: the decoded file then takes a free name beside it, and nothing is
// replaced.
class FolderNames {
 public:
  // nullptr where the folder cannot be listed; the next call tries again.
  const std::vector<std::string>* get(Env& env) {
    if (!listed_) {
      names_.clear();
      if (!env.list_dir(std::string(CURRENT_FOLDER), &names_).ok()) return nullptr;
      std::sort(names_.begin(), names_.end());
      listed_ = true;
    }
    return &names_;
  }
  void add(const std::string& name) {
    if (!listed_) return;
    const auto at = std::lower_bound(names_.begin(), names_.end(), name);
    if (at == names_.end() || *at != name) names_.insert(at, name);
  }

 private:
  bool listed_ = false;
  std::vector<std::string> names_;
};

// The decoders' private folder in the current folder, made under a fresh
// name, so that nothing a mail could have placed stands in it. The decoder
// runs in its work folder "out", which holds nothing but the decoder's
// input when it starts; munpack gets "tmp" as its TMPDIR; "errors" takes
// the decoder's standard error; the files the decoders made wait to be
// stored under the names "1", "2", ... It goes, with all it holds, with
// its last owner: the decoder run in hand, and the HeldFiles whose files
// wait in it. While it stays, the next decoder run uses it again, once
// everything of the run before is gone from its work folder and its tmp
// (make_ready): a decoder's files are kept only once they are moved out
// of the work folder, and a folder of which something could not be
// removed is not used again (spoiled).
class DecodeFolder {
 public:
  explicit DecodeFolder(Env& env) : env_(env) {}
  ~DecodeFolder() {
    if (!path_.empty()) remove_tree(env_, path_);
  }
  DecodeFolder(const DecodeFolder&) = delete;
  DecodeFolder& operator=(const DecodeFolder&) = delete;

  // Makes the folder and its work folder. names: what the folders still
  // in use know of the current folder's names, if any is.
  Status make(std::shared_ptr<FolderNames> names) {
    names_ = names ? std::move(names) : std::make_shared<FolderNames>();
    if (!env_.current_folder(&here_).ok()) return Status::error("cannot tell the current folder");
    Status s = create_unique_folder(env_, CURRENT_FOLDER, DECODE_FOLDER_PREFIX, &path_);
    if (!s.ok()) {
      path_.clear();
      return s.within("cannot make a private folder here");
    }
    // Where the file system cannot tell, the names are cut as anywhere else.
    if (std::size_t limit = 0; env_.name_limit(path_, &limit).ok()) name_max_ = stored_name_limit(limit);
    s = env_.make_dir(work());
    if (!s.ok()) return s.within("cannot make a private folder here");
    return s;
  }
  // munpack's TMPDIR, made for the first munpack run.
  Status make_tmp() {
    if (has_tmp_) return Status();
    const Status s = env_.make_dir(tmp());
    if (!s.ok()) return s.within("cannot make a private folder here");
    has_tmp_ = true;
    return s;
  }

  const std::string& path() const { return path_; }  // relative to the current folder
  const std::string& here() const { return here_; }  // the current folder, absolute
  std::size_t name_max() const { return name_max_; }  // stored_name_limit here
  std::string work() const { return path_ + "/out"; }
  std::string tmp() const { return path_ + "/tmp"; }
  std::string errors() const { return path_ + "/errors"; }
  // A name nothing stands at, for a file that waits to be stored.
  std::string waiting_name() { return path_ + "/" + std::to_string(++waiting_); }
  FolderNames& names() { return *names_; }
  const std::shared_ptr<FolderNames>& shared_names() const { return names_; }

  bool reusable() const { return reusable_; }
  void spoil() { reusable_ = false; }

  // Leaves the work folder and tmp empty for the next decoder run, and the
  // errors file empty or gone: left names what the work folder still
  // holds (listed here when null); munpack tells that munpack was given
  // tmp; errors_empty tells that the errors file was read and held
  // nothing. Spoils the folder where anything stays.
  void make_ready(const std::vector<WorkEntry>* left, bool munpack, bool errors_empty) {
    if (!reusable_) return;  // it may hold a file that waits in the work folder
    std::vector<WorkEntry> listed;
    if (left == nullptr) {
      std::vector<std::string> names;
      if (!env_.list_dir(work(), &names).ok()) return spoil();
      for (std::string& n : names) listed.push_back(WorkEntry{std::move(n), FileKind::OTHER});
      left = &listed;
    }
    bool all_gone = true;
    for (const WorkEntry& e : *left) {
      const std::string path = work() + "/" + e.name;
      all_gone = (e.kind == FileKind::REGULAR ? env_.remove(path).ok() : remove_tree(env_, path)) && all_gone;
    }
    if (munpack && has_tmp_) {
      std::vector<std::string> names;
      all_gone = env_.list_dir(tmp(), &names).ok() && all_gone;
      for (const std::string& n : names) all_gone = remove_tree(env_, tmp() + "/" + n) && all_gone;
    }
    // An empty errors file stays: the next decoder appends to it as to a
    // new one.
    if (!errors_empty) all_gone = env_.remove(errors()).ok() && all_gone;
    if (!all_gone) spoil();
  }

 private:
  Env& env_;
  std::string path_;
  std::string here_;
  std::size_t name_max_ = MAX_STORED_NAME;
  bool has_tmp_ = false;
  bool reusable_ = true;
  std::uint64_t waiting_ = 0;
  std::shared_ptr<FolderNames> names_;
};

namespace {

// A name a stored file may never take: one the program keeps for itself
// (a message among them), or the input's own.
bool refused_name(const std::string& name, const std::string& input_name) {
  return is_reserved_name(name) || equal_fold(name, input_name);
}

// Whether name is wanted or one of its numbered names, "wanted.N".
bool is_numbered_name(std::string_view name, std::string_view wanted) {
  if (name == wanted) return true;
  if (name.size() <= wanted.size() + 1 || !name.starts_with(wanted) || name[wanted.size()] != '.') return false;
  const std::string_view digits = name.substr(wanted.size() + 1);
  if (digits.size() > 4 || digits[0] == '0') return false;  // up to MAX_FRESH_SUFFIX
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

constexpr std::size_t COMPARE_CHUNK = 64 * 1024;

// Whether the files a and b hold the same bytes (both of size bytes).
bool same_bytes(Env& env, const std::string& a, const std::string& b) {
  std::unique_ptr<SequentialFile> fa, fb;
  if (!env.open_read(a, &fa).ok() || !env.open_read(b, &fb).ok()) return false;
  std::vector<std::uint8_t> ba(COMPARE_CHUNK), bb(COMPARE_CHUNK);
  for (;;) {
    std::size_t ga = 0, gb = 0;
    if (!fa->read(ba, &ga).ok() || !fb->read(bb, &gb).ok() || ga != gb) return false;
    if (!std::equal(ba.begin(), ba.begin() + static_cast<std::ptrdiff_t>(ga), bb.begin())) return false;
    if (ga < COMPARE_CHUNK) return true;
  }
}

// Of candidates (names of folder in byte order), the first regular file
// that holds the bytes of from (of size bytes): *found receives its path.
// Links are not followed: what a link points to is not the folder's file.
bool find_among(Env& env, const std::string& folder, const std::vector<std::string>& candidates,
                const std::string& from, std::uint64_t size, std::string* found) {
  for (const std::string& name : candidates) {
    const std::string path = join_path_here(folder, name);
    FileStamp st;
    if (!env.stamp(path, &st).ok() || st.kind != FileKind::REGULAR || st.size != size) continue;
    if (!same_bytes(env, from, path)) continue;
    *found = path;
    return true;
  }
  return false;
}

// A regular file of folder, at wanted or one of its numbered names, that
// holds the bytes of from (of size bytes), as find_among.
bool find_same_file(Env& env, const std::string& folder, const std::string& wanted, const std::string& from,
                    std::uint64_t size, const std::string& input_name, std::string* found) {
  std::vector<std::string> names;
  if (!env.list_dir(folder, &names).ok()) return false;
  // The names in question first, then in byte order: a folder of
  // thousands of files is not sorted for every decoded file.
  std::erase_if(names, [&](const std::string& name) {
    return !is_numbered_name(name, wanted) || refused_name(name, input_name);
  });
  std::sort(names.begin(), names.end());
  return find_among(env, folder, names, from, size, found);
}

// The same in the current folder, whose names (in byte order) are known.
bool find_same_file_here(Env& env, const std::vector<std::string>& here, const std::string& wanted,
                         const std::string& from, std::uint64_t size, const std::string& input_name,
                         std::string* found) {
  // Every numbered name of wanted begins with it, so all of them follow
  // it in byte order.
  std::vector<std::string> names;
  for (auto at = std::lower_bound(here.begin(), here.end(), wanted); at != here.end() && at->starts_with(wanted);
       ++at)
    if (is_numbered_name(*at, wanted) && !refused_name(*at, input_name)) names.push_back(*at);
  return find_among(env, std::string(CURRENT_FOLDER), names, from, size, found);
}

// One decoder run: what is decoded, and where.
struct DecodeJob {
  DecoderKind kind = DecoderKind::MUNPACK;
  std::string input;       // the file to decode, as given
  std::string input_name;  // input when it names a file of the current folder, else ""
  bool to_log = false;
  DecodeFolder* folder = nullptr;  // where it runs, in folder->work()
};

struct Invocation {
  ProcessSpec proc;
  std::map<std::string, std::string> originals;  // produced file -> mail's name
  std::vector<std::string> mail_names;           // munpack: the parts' names
  std::string input_copy;                        // relative to the work folder
  std::uint64_t input_size = 0;                  // bytes handed to the decoder
};

// Whether the last path part of every name is at most max bytes long.
bool names_fit(const std::vector<std::string>& names, std::size_t max) {
  for (const std::string& name : names)
    if (name.size() - (name.rfind('/') + 1) > max) return false;
  return true;
}

// Prepares the work folder and the decoder's command line.
Status prepare(Env& env, const DecodeJob& job, Invocation* inv) {
  const DecoderKind kind = job.kind;
  const std::string& input = job.input;
  DecodeFolder& folder = *job.folder;
  const std::string work = folder.work();
  const std::size_t name_max = folder.name_max();
  if (kind == DecoderKind::MUNPACK)
    if (Status s = folder.make_tmp(); !s.ok()) return s;
  // The copy carries the input's own name, so that the decoder's messages
  // name it as the user knows it.
  std::string base = safe_file_name(input);
  inv->input_copy = base;
  inv->proc.cwd = folder.here() + "/" + work;
  if (job.to_log) inv->proc.stdout_append = folder.here() + "/" + std::string(LOG_FILE);
  Status s;
  if (kind == DecoderKind::MUNPACK) {
    inv->proc.argv = {"munpack", base};
    s = find_mail_names(env, input, &inv->mail_names);
    if (!s.ok()) return s.within("cannot read " + input);
    // munpack takes a name whole: one longer than a name may be here would
    // leave it storing nothing, and exiting 0. Its copy names it shorter.
    const std::string copy = work + "/" + base;
    if (names_fit(inv->mail_names, name_max)) return copy_file(env, input, 0, copy, &inv->input_size);
    return copy_with_names_fitted(env, input, copy, name_max, &inv->input_size);
  }
  BeginLine begin;
  s = find_begin_line(env, input, &begin);
  if (!s.ok()) return s.within("cannot read " + input);
  s = copy_file(env, input, begin.offset, work + "/" + base, &inv->input_size);
  if (!s.ok()) return s;
  std::string out = safe_file_name(begin.found ? begin.name : std::string(FALLBACK_STORED_NAME), name_max);
  if (equal_fold(out, base)) out += ".out";
  inv->originals[out] = begin.found ? begin.name : out;
  inv->proc.argv = {"uudecode", "--no-load-opts", "-o", out, base};
  return Status();
}

// The mail's name for the produced file rel: the begin line's name for
// uudecode, the name parameter munpack made it from, else rel itself.
std::string original_name(const Invocation& inv, const std::string& rel) {
  if (auto known = inv.originals.find(rel); known != inv.originals.end()) return known->second;
  for (const std::string& name : inv.mail_names)
    if (munpack_made(rel, name)) return name;
  return rel;
}

// The decoder's files in the work folder, each with the name it is to be
// stored under.
// Each is moved out of the work folder under a name of its own in the
// private folder, so that the next decoder run finds the work folder
// empty; one that cannot be moved waits where it is, and the folder is
// not used again. *left receives what stays in the work folder: every
// entry but the files moved out of it.
void hold_results(Env& env, const DecodeJob& job, const Invocation& inv, HeldFiles* held,
                  std::vector<WorkEntry>* left) {
  DecodeFolder& folder = *job.folder;
  const std::string work = folder.work();
  std::vector<MadeFile> files;
  collect_files(env, work, "", &files, left);
  for (const MadeFile& made : files) {
    const std::string& rel = made.rel;
    if (rel == inv.input_copy) continue;
    HeldFile file;
    file.temp = work + "/" + rel;
    file.original = original_name(inv, rel);
    // uudecode's file takes the begin line's name; munpack's keeps the
    // name munpack chose, made safe.
    file.wanted = safe_file_name(job.kind == DecoderKind::UUDECODE ? file.original : rel, folder.name_max());
    file.bytes = made.bytes;
    if (std::string waiting = folder.waiting_name(); env.rename_new(file.temp, waiting).ok()) {
      file.temp = std::move(waiting);
      if (rel.find('/') == std::string::npos)
        std::erase_if(*left, [&](const WorkEntry& e) { return e.name == rel; });
    } else {
      folder.spoil();
    }
    held->files.push_back(std::move(file));
  }
}

// The words of the system errors that a decoder names when the fault lies
// with the machine, not with the text it was given: a run where the disk
// is full or failing would else be taken for a verdict on the message.
constexpr std::array SYSTEM_ERRORS = {ENOSPC, EDQUOT, EIO,     EACCES, EPERM,  EROFS,  EFBIG,
                                      ENAMETOOLONG, EMFILE, ENFILE, ENOMEM, ENOENT, ENOTDIR, EISDIR,
                                      ESTALE, ENOTCONN, ELOOP, EBUSY, ETXTBSY, EAGAIN};

bool names_system_error(std::string_view errors) {
  for (const int e : SYSTEM_ERRORS)
    if (errors.find(std::strerror(e)) != std::string_view::npos) return true;
  return false;
}

// Whether the decoder's verdict concerns its text alone (see
// DecodeOutcome::verdict_on_content): munpack exits 0 also when it warns
// or finds nothing; uudecode exits 2 for a text cut short or without a
// valid begin line. Any other status may come from anything.
bool verdict_on_content(DecoderKind kind, int exit_code, std::string_view errors) {
  const bool from_text = exit_code == 0 || (kind == DecoderKind::UUDECODE && exit_code == 2);
  return from_text && !names_system_error(errors);
}

// A decoder writes no more than the encoded text it is given, but it does
// not always say when a write fails (munpack exits 0 with a file cut
// short), and a message marked done with such a file has lost its
// attachment. So a decoder runs only when the disk has room for its input
// again and DECODE_SPARE_BYTES more, and what it wrote is thrown away when
// less than that is left afterwards: the message then stays new.
Status check_room(Env& env, const std::string& folder, std::uint64_t needed, const char* why) {
  std::uint64_t free = 0;
  Status s = env.free_space(folder, &free);
  if (!s.ok()) return s.within(why);
  if (free < needed + DECODE_SPARE_BYTES) return Status::error(why);
  return Status();
}

// Up to MAX_ERROR_TEXT bytes of the decoder's standard error.
// *read_whole tells that all of the file was read (or none stood there).
std::string read_error_text(Env& env, const std::string& path, bool* read_whole) {
  *read_whole = false;
  // Most decoders say nothing: an empty file is not opened.
  if (FileStamp st; env.stamp(path, &st).ok() && st.kind == FileKind::REGULAR && st.size == 0) {
    *read_whole = true;
    return {};
  }
  std::unique_ptr<SequentialFile> file;
  if (Status s = env.open_read(path, &file); !s.ok()) {
    *read_whole = s.code() == ENOENT;
    return {};
  }
  std::string text(MAX_ERROR_TEXT, '\0');
  std::size_t got = 0;
  if (!file->read(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()), &got).ok()) return {};
  text.resize(got);
  *read_whole = got < MAX_ERROR_TEXT;
  return text;
}

// The last line of text that holds anything, without its line end.
std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  const std::size_t nl = text.rfind('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

// The lines of text, without their line feeds; a last line without one
// counts too.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The decoder's standard error goes into the log with its standard output,
// ended by a line feed (uudecode leaves its last line open). Without a log
// each of its lines is told on standard error as one of this program's,
// naming the file decoded; after a failed decode nothing is, since the
// failure's own line carries the decoder's last words.
void pass_on(Env& env, Report& report, const std::string& input, std::string text, bool to_log, bool failed) {
  if (text.empty()) return;
  if (text.back() != '\n') text.push_back('\n');
  if (to_log) {
    add_to_log(env, report, text);
    return;
  }
  if (failed) return;
  for (const std::string_view raw : lines_of(text))
    if (const std::string line = last_line(raw); !line.empty()) report.note("decoding " + input + ": " + line);
}

// Why a decoder that ran did not end well, or "" when it did.
std::string failure_of(DecoderKind kind, const std::string& program, int exit_code,
                       const std::string& errors) {
  if (exit_code != 0) {
    const std::string detail = last_line(errors);
    return program + " failed with exit status " + std::to_string(exit_code) +
           (detail.empty() ? "" : ": " + detail);
  }
  if (kind == DecoderKind::MUNPACK) {
    for (const std::string_view line : lines_of(errors))
      if (line.starts_with(MUNPACK_WARNING))
        return "munpack warning: " + std::string(line.substr(MUNPACK_WARNING.size()));
  }
  return {};
}

}  // namespace

std::int64_t decoder_time_limit_ms(const DecoderTimeLimit& limit, std::uint64_t input_bytes) {
  const auto mib = static_cast<std::int64_t>((input_bytes + MIB - 1) / MIB);
  return limit.base_ms + mib * limit.per_mib_ms;
}

bool add_to_log(Env& env, Report& report, std::string_view text) {
  std::unique_ptr<WritableFile> log;
  Status s = env.open_append(std::string(LOG_FILE), &log);
  if (s.ok()) {
    s = log->append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (Status closed = log->close(); s.ok()) s = closed;
  }
  if (s.ok()) return true;
  report.note(s.describe("cannot add to the log " + std::string(LOG_FILE)));
  return false;
}

bool is_description(const StoredFile& file) {
  const std::string_view name = file.original;
  return name.size() > DESCRIPTION_SUFFIX.size() &&
         name.substr(name.size() - DESCRIPTION_SUFFIX.size()) == DESCRIPTION_SUFFIX;
}

HeldFiles::HeldFiles(Env& env, std::shared_ptr<DecodeFolder> folder, std::string program, std::string input_name,
                     std::string download_dir)
    : env_(env), folder_(std::move(folder)), program_(std::move(program)), input_name_(std::move(input_name)),
      download_dir_(std::move(download_dir)) {}

HeldFiles::~HeldFiles() {
  // What was not stored goes now; the folder goes with its last owner.
  for (const HeldFile& file : files)
    if (std::find(gone_.begin(), gone_.end(), file.temp) == gone_.end()) remove_temp(env_, file.temp);
}

Status HeldFiles::store(const HeldFile& file, StoredFile* stored) {
  *stored = StoredFile{file.original, {}, false};
  std::string same;
  // The same file is not stored twice: a message decoded again after a
  // run that was stopped between its attachment's rename and its own, or
  // two messages that carry one file.
  const std::vector<std::string>* here = folder_->names().get(env_);
  if ((here != nullptr && find_same_file_here(env_, *here, file.wanted, file.temp, file.bytes, input_name_, &same)) ||
      (!download_dir_.empty() &&
       find_same_file(env_, download_dir_, file.wanted, file.temp, file.bytes, input_name_, &same))) {
    remove_temp(env_, file.temp);
    gone_.push_back(file.temp);
    stored->stored = same;
    stored->already_there = true;
    return Status();
  }
  Status s = rename_to_free_name(env_, file.temp, file.wanted, &stored->stored,
                                 [&](const std::string& name) { return refused_name(name, input_name_); });
  if (s.code() == EEXIST) return s.retold("no free name to store " + file.wanted + " from " + program_);
  if (!s.ok()) return s.within("cannot store " + file.wanted + " from " + program_);
  gone_.push_back(file.temp);
  folder_->names().add(stored->stored);
  return s;
}

namespace {

// The folder a decoder runs in: the run's, while files made in it wait
// and it may be used again, else a new one, which becomes the run's.
Status take_folder(Env& env, const DecodePlacing& placing, std::shared_ptr<DecodeFolder>* folder) {
  SharedDecodeFolder* shared = placing.shared;
  std::shared_ptr<DecodeFolder> kept = shared != nullptr ? shared->folder.lock() : nullptr;
  if (kept && kept->reusable()) {
    *folder = std::move(kept);
    return Status();
  }
  auto made = std::make_shared<DecodeFolder>(env);
  // Files stored from any folder still in use go into one current folder.
  Status s = made->make(shared != nullptr ? shared->names.lock() : nullptr);
  if (!s.ok()) return s;
  if (shared != nullptr) *shared = SharedDecodeFolder{made, made->shared_names()};
  *folder = std::move(made);
  return s;
}

// One decoder run in its folder, and what it leaves there.
struct DecodeRun {
  DecodeJob job;
  Invocation inv;
  std::shared_ptr<HeldFiles> held;  // the files it made, once it ended well
  std::vector<WorkEntry> left;      // what stays in the work folder, when listed
  bool listed = false;
  bool errors_empty = false;  // the errors file was read, and held nothing
};

// Runs the decoder in the work folder of folder; its files, when it ended
// well, are in run.held.
Status decode(Env& env, Report& report, const std::shared_ptr<DecodeFolder>& folder, DecodeRun& run,
              const DecodePlacing& placing, const DecoderTimeLimit& time_limit, DecodeOutcome* outcome) {
  const DecodeJob& job = run.job;
  Invocation& inv = run.inv;
  Status s = prepare(env, job, &inv);
  if (!s.ok()) return s;
  s = check_room(env, folder->path(), inv.input_size, "not enough free space to decode");
  if (!s.ok()) return s;
  int exit_code = -1;
  if (job.kind == DecoderKind::MUNPACK) inv.proc.environment.push_back("TMPDIR=" + folder->here() + "/" + folder->tmp());
  const std::string error_file = folder->errors();
  inv.proc.stderr_append = folder->here() + "/" + error_file;
  inv.proc.time_limit_ms = decoder_time_limit_ms(time_limit, inv.input_size);
  s = env.run_process(inv.proc, &exit_code);
  bool read_whole = false;
  const std::string errors = read_error_text(env, error_file, &read_whole);
  run.errors_empty = read_whole && errors.empty();
  const std::string failure = s.ok() ? failure_of(job.kind, inv.proc.argv[0], exit_code, errors) : std::string();
  pass_on(env, report, job.input, errors, job.to_log, !s.ok() || interrupted() || !failure.empty());
  if (!s.ok()) return s;  // "uudecode not found on PATH"
  outcome->exit_code = exit_code;
  // A stop signal may have reached the decoder too (Ctrl-C goes to the
  // whole process group) and cut its files short: none is kept.
  if (interrupted())
    return Status::error("stopped by " + signal_name(interrupt_signal()) + "; what it wrote was dropped");
  // A part of a file is no attachment.
  if (!failure.empty()) {
    outcome->verdict_on_content = verdict_on_content(job.kind, exit_code, errors);
    return Status::error(failure);
  }
  s = check_room(env, folder->path(), 0, "the disk filled up while decoding");
  if (!s.ok()) return s;  // what it wrote may be cut short
  outcome->verdict_on_content = verdict_on_content(job.kind, exit_code, errors);
  run.held = std::make_shared<HeldFiles>(env, folder, inv.proc.argv[0], job.input_name, placing.download_dir);
  hold_results(env, job, inv, run.held.get(), &run.left);
  run.listed = true;
  return Status();
}

}  // namespace

Status run_decoder(Env& env, Report& report, DecoderKind kind, const std::string& input, bool to_log,
                   DecodeOutcome* outcome, const DecodePlacing& placing, const DecoderTimeLimit& time_limit) {
  *outcome = DecodeOutcome{};
  std::shared_ptr<DecodeFolder> folder;
  Status s = take_folder(env, placing, &folder);
  if (!s.ok()) return s;
  DecodeRun run;
  run.job = DecodeJob{.kind = kind,
                      .input = input,
                      .input_name = input.find('/') == std::string::npos ? input : std::string(),
                      .to_log = to_log,
                      .folder = folder.get()};
  s = decode(env, report, folder, run, placing, time_limit, outcome);
  if (s.ok() && placing.hold) {
    outcome->held = run.held;
  } else if (s.ok()) {
    for (const HeldFile& file : run.held->files) {
      StoredFile stored;
      if (Status stored_ok = run.held->store(file, &stored); !stored_ok.ok()) {
        report.failure(stored_ok.message());
        continue;
      }
      outcome->stored.push_back(std::move(stored));
    }
  }
  run.held.reset();
  // Whatever way the decoder ended, nothing of it stays in the work
  // folder: a decoder stopped, failed or short of room keeps nothing. A
  // folder that nothing waits in any more goes as a whole.
  if (folder.use_count() > 1) folder->make_ready(run.listed ? &run.left : nullptr, kind == DecoderKind::MUNPACK, run.errors_empty);
  return s;
}

}  // namespace kestrune
