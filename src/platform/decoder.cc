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
//    to standard error.
//
// munpack
//  - prints one line per stored file on standard output, the name it chose
//    and the type ("x (application/octet-stream)"), or "Did not find
//    anything to unpack from NAME"; "Saving part 1 of 2 ID" for a partial
//    message. A missing input gives "NAME: No such file or directory" on
//    standard error, status 1.
//  - cleans names itself: "../x" and "/tmp/abs" become "x" and "abs", blanks
//    and quotes become "X", "a/../../y" becomes "a/XX/XX/y"; but it keeps
//    subfolders ("a/b.txt" creates the folder a), a leading "-" and a
//    leading "." (hidden files), and names like "A.PLX" or "kestrune.mm".
//  - without "-f" it does not replace an existing file but appends ".1",
//    ".2", ...; "-q" would silence its messages; "-C DIR" changes folder
//    first. None of them is used: the private folder is fresh, and its
//    messages belong in the log.
//  - takes a part's name from Content-Disposition's filename= before
//    Content-Type's name=, also from a folded continuation line.
//  - writes the text before an attachment to NAME.desc.
//  - keeps the parts of a split (message/partial) message in
//    $TMPDIR/m-prts-$USER, outside the folder and through any link there;
//    so TMPDIR points into the private folder, and such parts are not kept
//    from one decoder run to the next.
#include "platform/decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <system_error>

#include "platform/command.h"
#include "platform/decoded_names.h"
#include "platform/interrupt.h"

namespace kestrune {

namespace {

constexpr std::uint64_t DECODE_SPARE_BYTES = 64 * 1024;

constexpr std::string_view PRIVATE_PREFIX = ".kestrune-decode-";
constexpr std::size_t COPY_CHUNK = 64 * 1024;
constexpr int MAX_FRESH_SUFFIX = 9999;
// Files deeper than this in the decoder's folder are not stored; the
// folder itself is removed however deep it goes, within its own bound.
constexpr int MAX_COLLECT_DEPTH = 64;
constexpr int MAX_REMOVE_DEPTH = 1024;

// Copies from's bytes from offset skip on into the new file to.
Status copy_file(Env& env, const std::string& from, std::uint64_t skip, const std::string& to,
                 std::uint64_t* copied) {
  *copied = 0;
  const auto reading = [&](const Status& e) {
    return Status::error("cannot read " + from + ": " + e.message());
  };
  const auto writing = [&](const Status& e) {
    return Status::error("cannot write " + to + ": " + e.message());
  };
  std::unique_ptr<SequentialFile> in;
  Status s = env.open_read(from, &in);
  if (!s.ok()) return reading(s);
  std::unique_ptr<WritableFile> out;
  s = env.create_new(to, &out);
  if (!s.ok()) return writing(s);
  std::array<std::uint8_t, COPY_CHUNK> buf;
  std::size_t got = 0;
  do {
    s = in->read(buf, &got);
    if (!s.ok()) { out->close(); return reading(s); }
    std::span<const std::uint8_t> bytes(buf.data(), got);
    const std::size_t dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, got));
    skip -= dropped;
    s = out->append(bytes.subspan(dropped));
    if (!s.ok()) { out->close(); return writing(s); }
    *copied += got - dropped;
  } while (got == buf.size());
  s = out->close();
  return s.ok() ? s : writing(s);
}

bool is_empty_file(Env& env, const std::string& path) {
  std::unique_ptr<SequentialFile> file;
  if (!env.open_read(path, &file).ok()) return true;
  std::array<std::uint8_t, 1> one;
  std::size_t got = 0;
  return !file->read(one, &got).ok() || got == 0;
}

// Deletes whatever stands at path, a folder with all it holds; links are
// removed, never followed.
void remove_tree(Env& env, const std::string& path, int depth = 0) {
  if (env.kind(path) != FileKind::DIRECTORY) {
    env.remove(path);
    return;
  }
  std::vector<std::string> names;
  if (depth < MAX_REMOVE_DEPTH && env.list_dir(path, &names).ok())
    for (const std::string& n : names) remove_tree(env, path + "/" + n, depth + 1);
  env.remove_dir(path);
}

// The regular files below dir, as paths relative to it, in byte order.
void collect_files(Env& env, const std::string& dir, const std::string& rel,
                   std::vector<std::string>* files, int depth = 0) {
  std::vector<std::string> names;
  if (depth >= MAX_COLLECT_DEPTH || !env.list_dir(dir, &names).ok()) return;
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string path = dir + "/" + n;
    const std::string sub = rel.empty() ? n : rel + "/" + n;
    switch (env.kind(path)) {
      case FileKind::REGULAR: files->push_back(sub); break;
      case FileKind::DIRECTORY: collect_files(env, path, sub, files, depth + 1); break;
      default: break;  // links and the like are deleted with the folder
    }
  }
}

// A fresh private folder of the current folder: the name is new, so
// nothing a mail could have placed stands in it.
Status make_private_dir(Env& env, std::string* dir) {
  static constexpr std::string_view CHARS = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::uniform_int_distribution<std::size_t> pick(0, CHARS.size() - 1);
  Status s;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(PRIVATE_PREFIX);
    for (int i = 0; i < 6; ++i) name.push_back(CHARS[pick(rd)]);
    s = env.make_dir(name);
    if (s.ok()) {
      *dir = name;
      return s;
    }
  }
  return Status::error("cannot make a private folder here: " + s.message());
}

// Whether the current folder's file name may receive a decoded file.
bool may_store_as(Env& env, const std::string& name, bool replace_ok,
                  const std::string& input_name) {
  if (is_reserved_name(name) || equal_fold(name, input_name)) return false;
  const FileKind k = env.kind(name);
  return k == FileKind::MISSING || (replace_ok && k == FileKind::REGULAR);
}

// The name wanted, or the first free "wanted.N"; empty when none is free.
std::string choose_name(Env& env, const std::string& wanted, bool replace_ok,
                        const std::string& input_name) {
  if (may_store_as(env, wanted, replace_ok, input_name)) return wanted;
  for (int n = 1; n <= MAX_FRESH_SUFFIX; ++n) {
    std::string fresh = wanted + "." + std::to_string(n);
    if (may_store_as(env, fresh, false, input_name)) return fresh;
  }
  return {};
}

std::string current_folder() {
  std::error_code ec;
  std::filesystem::path here = std::filesystem::current_path(ec);
  return ec ? std::string() : here.string();
}

struct Invocation {
  ProcessSpec proc;
  std::map<std::string, std::string> originals;  // produced file -> mail's name
  std::vector<std::string> mail_names;           // munpack: the parts' names
  std::string input_copy;                        // relative to the work folder
  std::uint64_t input_size = 0;                  // bytes handed to the decoder
};

// Prepares the work folder and the decoder's command line.
Status prepare(Env& env, DecoderKind kind, const std::string& input, bool to_log,
               const std::string& here, const std::string& priv, Invocation* inv) {
  const std::string work = priv + "/out";
  Status s = env.make_dir(work);
  if (s.ok() && kind == DecoderKind::MUNPACK) s = env.make_dir(priv + "/tmp");
  if (!s.ok()) return Status::error("cannot make a private folder here: " + s.message());
  // The copy carries the input's own name, so that the decoder's messages
  // name it as the user knows it.
  std::string base = safe_file_name(input);
  inv->input_copy = base;
  BeginLine begin;
  if (kind == DecoderKind::UUDECODE) {
    s = find_begin_line(env, input, &begin);
    if (!s.ok()) return Status::error("cannot read " + input + ": " + s.message());
  }
  s = copy_file(env, input, begin.offset, work + "/" + base, &inv->input_size);
  if (!s.ok()) return s;

  inv->proc.cwd = here + "/" + work;
  if (to_log) inv->proc.stdout_append = here + "/" + std::string(LOG_FILE);
  if (kind == DecoderKind::MUNPACK) {
    inv->proc.argv = {"munpack", base};
    s = find_mail_names(env, input, &inv->mail_names);
    if (!s.ok()) return Status::error("cannot read " + input + ": " + s.message());
    return s;
  }
  std::string out = safe_file_name(begin.found ? begin.name : std::string(FALLBACK_STORED_NAME));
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

// Moves the decoder's files from the work folder into the current folder.
void store_results(Env& env, DecoderKind kind, const std::string& work, const Invocation& inv,
                   const std::string& input_name, DecodeOutcome* outcome) {
  std::vector<std::string> files;
  collect_files(env, work, "", &files);
  const bool replace_ok = kind == DecoderKind::UUDECODE;
  const std::string program = inv.proc.argv[0];
  for (const std::string& rel : files) {
    if (rel == inv.input_copy) continue;
    const std::string from = work + "/" + rel;
    if (outcome->exit_code != 0 && is_empty_file(env, from)) continue;
    const std::string original = original_name(inv, rel);
    // uudecode's file takes the begin line's name; munpack's keeps the
    // name munpack chose, made safe.
    const std::string wanted = safe_file_name(kind == DecoderKind::UUDECODE ? original : rel);
    const std::string stored = choose_name(env, wanted, replace_ok, input_name);
    if (stored.empty()) {
      env.print_error("kestrune: no free name to store " + wanted + " from " + program + "\n");
      continue;
    }
    Status s = env.rename(from, stored);
    if (!s.ok()) {
      env.print_error("kestrune: cannot store " + stored + " from " + program + ": " +
                      s.message() + "\n");
      continue;
    }
    outcome->stored.push_back(StoredFile{original, stored});
  }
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
  if (!s.ok()) return Status::error(std::string(why) + ": " + s.message());
  if (free < needed + DECODE_SPARE_BYTES) return Status::error(why);
  return Status();
}

}  // namespace

Status run_decoder(Env& env, DecoderKind kind, const std::string& input, bool to_log,
                   DecodeOutcome* outcome) {
  *outcome = DecodeOutcome{};
  const std::string here = current_folder();
  if (here.empty()) return Status::error("cannot tell the current folder");
  std::string priv;
  Status s = make_private_dir(env, &priv);
  if (!s.ok()) return s;

  Invocation inv;
  s = prepare(env, kind, input, to_log, here, priv, &inv);
  if (!s.ok()) {
    remove_tree(env, priv);
    return s;
  }
  s = check_room(env, priv, inv.input_size, "not enough free space to decode");
  if (!s.ok()) {
    remove_tree(env, priv);
    return s;
  }
  int exit_code = -1;
  if (kind == DecoderKind::MUNPACK) inv.proc.environment.push_back("TMPDIR=" + here + "/" + priv + "/tmp");
  s = env.run_process(inv.proc, &exit_code);
  if (!s.ok()) {
    remove_tree(env, priv);
    return s;  // "uudecode not found on PATH"
  }
  outcome->exit_code = exit_code;
  // A stop signal may have reached the decoder too (Ctrl-C goes to the
  // whole process group) and cut its files short: none is kept.
  if (interrupted()) {
    remove_tree(env, priv);
    return Status::error("stopped by " + signal_name(interrupt_signal()) + "; what it wrote was dropped");
  }
  s = check_room(env, priv, 0, "the disk filled up while decoding");
  if (!s.ok()) {
    remove_tree(env, priv);  // what it wrote may be cut short
    return s;
  }
  const std::string input_name = input.find('/') == std::string::npos ? input : std::string();
  store_results(env, kind, priv + "/out", inv, input_name, outcome);
  remove_tree(env, priv);
  return Status();
}

}  // namespace kestrune
