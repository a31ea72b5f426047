// The names around a decoded file: the one the mail gives it (on a begin
// line, in a name parameter) and the one it may be stored under.
//
// The begin line as GNU uudecode reads it: "begin", optionally "-base64"
// and/or "-encoded" (then the name is base64-encoded), one blank, more
// blanks, at least one octal digit (the mode; it stops at the first
// non-octal byte), blanks, and the name up to the line end with trailing
// blanks and CR removed. munpack names a part by Content-Disposition's
// filename= before Content-Type's name=, also on a folded continuation
// line, and cleans the name itself (see munpack_made).
#include "commands/decoded_names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "commands/own_files.h"
#include "platform/text.h"

namespace kestrune {

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;
// A line longer than this is read only this far; a name is cut well below
// it anyway.
constexpr std::size_t MAX_LINE_HEAD = 4096;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The name of a "-encoded" begin line; the text itself when it is not
// valid base64.
std::string decode_base64_name(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = base64_value(c);
    if (v < 0) return std::string(text);
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// The name on line when it is a begin line uudecode accepts.
std::optional<std::string> parse_begin_line(std::string_view line) {
  constexpr std::string_view BEGIN = "begin";
  if (line.substr(0, BEGIN.size()) != BEGIN) return std::nullopt;
  std::size_t p = BEGIN.size();
  bool encoded = false;
  if (line.substr(p, 7) == "-base64") p += 7;
  if (line.substr(p, 8) == "-encoded") { p += 8; encoded = true; }
  if (p >= line.size() || line[p] != ' ') return std::nullopt;
  while (p < line.size() && is_blank(line[p])) ++p;
  if (p >= line.size() || line[p] < '0' || line[p] > '7') return std::nullopt;
  while (p < line.size() && line[p] >= '0' && line[p] <= '7') ++p;
  while (p < line.size() && is_blank(line[p])) ++p;
  std::size_t end = line.size();
  while (end > p && (is_blank(line[end - 1]) || line[end - 1] == '\r')) --end;
  if (end == p) return std::nullopt;
  const std::string_view name = line.substr(p, end - p);
  if (encoded) return decode_base64_name(name);
  return std::string(name);
}

// Hands each line of the file at path to on_line: its first MAX_LINE_HEAD
// bytes without the LF, and the offset of its first byte. What follows
// the last LF comes last, as a line of its own (empty when the file ends
// in LF). Stops early when on_line returns false.
template <typename OnLine>
Status read_lines(Env& env, const std::string& path, OnLine on_line) {
  std::unique_ptr<SequentialFile> file;
  Status s = env.open_read(path, &file);
  if (!s.ok()) return s;
  std::array<std::uint8_t, READ_CHUNK> buf;
  std::string head;
  head.reserve(MAX_LINE_HEAD);
  std::uint64_t offset = 0, line_start = 0;
  std::size_t got = 0;
  do {
    s = file->read(buf, &got);
    if (!s.ok()) return s;
    // A line's bytes up to its LF at once, found by memchr.
    for (std::size_t i = 0; i < got;) {
      const auto* at = buf.data() + i;
      const auto* lf = static_cast<const std::uint8_t*>(std::memchr(at, '\n', got - i));
      const std::size_t run = lf != nullptr ? static_cast<std::size_t>(lf - at) : got - i;
      const std::size_t kept = std::min(run, MAX_LINE_HEAD - head.size());
      head.append(reinterpret_cast<const char*>(at), kept);
      i += run;
      offset += run;
      if (lf == nullptr) break;
      if (!on_line(std::string_view(head), line_start)) return Status();
      head.clear();
      ++i;
      ++offset;
      line_start = offset;
    }
  } while (got == buf.size());
  on_line(std::string_view(head), line_start);
  return Status();
}

}  // namespace

// The first begin line of the file at path.
Status find_begin_line(Env& env, const std::string& path, BeginLine* begin) {
  *begin = BeginLine{};
  return read_lines(env, path, [&](std::string_view line, std::uint64_t start) {
    auto name = parse_begin_line(line);
    if (name) *begin = BeginLine{true, start, std::move(*name)};
    return !name;
  });
}

namespace {

// Appends the values of the name= and filename= parameters on line.
void add_name_parameters(std::string_view line, std::vector<std::string>* names) {
  constexpr std::string_view PARAM = "name=";
  for (std::size_t p = 0; p + PARAM.size() <= line.size(); ++p) {
    if (!starts_with_fold(line.substr(p), PARAM)) continue;
    std::size_t v = p + PARAM.size();
    while (v < line.size() && is_blank(line[v])) ++v;
    std::size_t end = v;
    if (v < line.size() && line[v] == '"') {
      end = line.find('"', ++v);
      if (end == std::string_view::npos) end = line.size();
    } else {
      // As munpack reads it: up to a blank, a CR or the line end; a ";" is
      // part of the name (munpack writes it as "X").
      while (end < line.size() && !is_blank(line[end]) && line[end] != '\r') ++end;
    }
    if (end > v) names->emplace_back(line.substr(v, end - v));
    p = end;
  }
}

}  // namespace

// The file names that the Content-Type and Content-Disposition fields of
// the message at path give, folded continuation lines included, in order.
Status find_mail_names(Env& env, const std::string& path, std::vector<std::string>* names) {
  names->clear();
  bool in_field = false;
  return read_lines(env, path, [&](std::string_view line, std::uint64_t) {
    if (!line.empty() && is_blank(line[0])) {
      if (in_field) add_name_parameters(line, names);
    } else {
      in_field = starts_with_fold(line, "content-type:") ||
                 starts_with_fold(line, "content-disposition:");
      if (in_field) add_name_parameters(line, names);
    }
    return true;
  });
}

namespace {

// The header fields whose name parameters munpack reads. It ends an
// unquoted value of Content-Type at a ";", one of Content-Disposition at a
// blank alone.
enum class NameField { NONE, CONTENT_TYPE, DISPOSITION };

NameField field_of(std::string_view line) {
  if (starts_with_fold(line, "content-type:")) return NameField::CONTENT_TYPE;
  if (starts_with_fold(line, "content-disposition:")) return NameField::DISPOSITION;
  return NameField::NONE;
}

// A line longer than this is copied as it stands: no name is fitted in it.
constexpr std::size_t MAX_FITTED_LINE = 64 * 1024;
constexpr std::size_t WRITE_CHUNK = 64 * 1024;

// Whether "name" at p on line is the parameter name or filename: at the
// start of the line or after a blank or ";", and followed by "=" (blanks
// around it allowed, as munpack allows them). *value: where its value
// begins.
bool name_parameter_at(std::string_view line, std::size_t p, std::size_t* value) {
  constexpr std::string_view NAME = "name";
  constexpr std::string_view FILE = "file";
  if (!starts_with_fold(line.substr(p), NAME)) return false;
  std::size_t key = p;
  if (key >= FILE.size() && equal_fold(line.substr(key - FILE.size(), FILE.size()), FILE)) key -= FILE.size();
  if (key > 0 && line[key - 1] != ';' && !is_blank(line[key - 1])) return false;
  std::size_t v = p + NAME.size();
  while (v < line.size() && is_blank(line[v])) ++v;
  if (v >= line.size() || line[v] != '=') return false;
  ++v;
  while (v < line.size() && is_blank(line[v])) ++v;
  *value = v;
  return true;
}

// The value that starts at v on line, as munpack reads it (a quoted one
// with its backslash escapes undone), and *end just past it.
std::string parameter_value(std::string_view line, std::size_t v, NameField field, std::size_t* end) {
  std::string value;
  if (v < line.size() && line[v] == '"') {
    // A quote left open ends with the line, before its CR.
    std::size_t i = v + 1;
    for (; i < line.size() && line[i] != '"' && line[i] != '\r'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value.push_back(line[i]);
    }
    *end = i < line.size() && line[i] == '"' ? i + 1 : i;
    return value;
  }
  std::size_t e = v;
  while (e < line.size() && !is_blank(line[e]) && line[e] != '\r' &&
         !(field == NameField::CONTENT_TYPE && line[e] == ';'))
    ++e;
  *end = e;
  return std::string(line.substr(v, e - v));
}

// line with every name value whose last path part is longer than max
// replaced by that part, fitted and quoted.
std::string fit_names_in_line(std::string_view line, NameField field, std::size_t max) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t p = 0; p < line.size();) {
    std::size_t v = 0;
    if (!name_parameter_at(line, p, &v)) {
      ++p;
      continue;
    }
    std::size_t end = v;
    const std::string value = parameter_value(line, v, field, &end);
    const std::string_view last = std::string_view(value).substr(value.rfind('/') + 1);
    if (last.size() > max) {
      std::string fitted = fit_name(last, max);
      for (char& c : fitted)
        if (c == '"' || c == '\\') c = 'X';
      out.append(line.substr(copied, v - copied));
      out += '"' + fitted + '"';
      copied = end;
    }
    p = std::max(end, p + 1);
  }
  out.append(line.substr(copied));
  return out;
}

// Writes the bytes it is given to a new file, WRITE_CHUNK at a time.
class ChunkWriter {
 public:
  explicit ChunkWriter(WritableFile& out) : out_(out) { buf_.reserve(WRITE_CHUNK); }
  Status add(std::string_view bytes) {
    buf_ += bytes;
    written_ += bytes.size();
    return buf_.size() >= WRITE_CHUNK ? flush() : Status();
  }
  Status flush() {
    Status s = out_.append(std::span(reinterpret_cast<const std::uint8_t*>(buf_.data()), buf_.size()));
    buf_.clear();
    return s;
  }
  std::uint64_t written() const { return written_; }

 private:
  WritableFile& out_;
  std::string buf_;
  std::uint64_t written_ = 0;
};

// Follows the headers of a MIME text line by line: the message's own at
// its start, and a part's after each boundary line, each up to its empty
// line; fits the names of their Content-Type and Content-Disposition
// fields, folded lines included.
class NameFitter {
 public:
  explicit NameFitter(std::size_t max) : max_(max) {}
  // line: one whole line without its LF.
  std::string fit(std::string_view line) {
    if (line.empty() || !is_blank(line[0])) field_ = in_header_ ? field_of(line) : NameField::NONE;
    std::string out = field_ == NameField::NONE ? std::string(line) : fit_names_in_line(line, field_, max_);
    if (line.empty() || line == "\r") {
      in_header_ = false;
      field_ = NameField::NONE;
    } else if (line.starts_with("--")) {
      in_header_ = true;
      field_ = NameField::NONE;
    }
    return out;
  }
  // A line too long to be looked at ends any field.
  void passed_over() { field_ = NameField::NONE; }

 private:
  std::size_t max_;
  bool in_header_ = true;
  NameField field_ = NameField::NONE;
};

}  // namespace

Status copy_with_names_fitted(Env& env, const std::string& from, const std::string& to, std::size_t max,
                              std::uint64_t* copied) {
  *copied = 0;
  const auto reading = [&](const Status& e) { return e.within("cannot read " + from); };
  const auto writing = [&](const Status& e) { return e.within("cannot write " + to); };
  std::unique_ptr<SequentialFile> in;
  Status s = env.open_read(from, &in);
  if (!s.ok()) return reading(s);
  std::unique_ptr<WritableFile> out;
  s = env.create_new(to, &out);
  if (!s.ok()) return writing(s);
  ChunkWriter writer(*out);
  NameFitter fitter(max);
  std::array<std::uint8_t, READ_CHUNK> buf;
  std::string line;
  bool too_long = false;  // within a line copied as it stands
  std::size_t got = 0;
  bool read_failed = false;
  do {
    if (s = in->read(buf, &got); !s.ok()) {
      read_failed = true;
      break;
    }
    for (std::size_t i = 0; i < got && s.ok(); ++i) {
      const char c = static_cast<char>(buf[i]);
      if (c == '\n') {
        if (!too_long) s = writer.add(fitter.fit(line));
        if (s.ok()) s = writer.add("\n");
        line.clear();
        too_long = false;
      } else if (too_long) {
        s = writer.add(std::string_view(&c, 1));
      } else {
        line.push_back(c);
        if (line.size() > MAX_FITTED_LINE) {
          fitter.passed_over();
          s = writer.add(line);
          line.clear();
          too_long = true;
        }
      }
    }
  } while (s.ok() && got == buf.size());
  if (s.ok()) s = writer.add(too_long ? std::string() : fitter.fit(line));
  if (s.ok()) s = writer.flush();
  if (Status closed = out->close(); s.ok()) s = closed;
  *copied = writer.written();
  if (!s.ok()) return read_failed ? reading(s) : writing(s);
  return s;
}

namespace {

// Alike byte for byte but where munpack wrote "X".
bool alike(std::string_view produced, std::string_view wanted) {
  if (produced.empty() || produced.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < produced.size(); ++i)
    if (produced[i] != wanted[i] && produced[i] != 'X') return false;
  return true;
}

// A ".N" that munpack adds when the name is taken already.
std::string_view without_number(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return name;
  for (std::size_t i = dot + 1; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return name;
  return name.substr(0, dot);
}

}  // namespace

bool munpack_made(std::string_view produced, std::string_view mail_name) {
  const std::string_view a = produced.substr(produced.rfind('/') + 1);
  const std::string_view b = mail_name.substr(mail_name.rfind('/') + 1);
  return alike(a, b) || alike(without_number(a), b);
}

std::size_t stored_name_limit(std::size_t name_limit) {
  if (name_limit == 0) return MAX_STORED_NAME;
  // Where names are very short, half of what a name may be is left.
  return std::min(MAX_STORED_NAME, name_limit - std::min(STORED_NAME_ROOM, name_limit / 2));
}

std::string fit_name(std::string_view name, std::size_t max) {
  if (name.size() <= max) return std::string(name);
  std::string_view ext;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= MAX_KEPT_EXTENSION &&
      name.size() - dot < max)
    ext = name.substr(dot);
  std::size_t cut = max - ext.size();
  // A UTF-8 continuation byte just past the cut: the character it belongs
  // to goes whole.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  std::string out(name.substr(0, cut));
  out += ext;
  return out;
}

std::string safe_file_name(std::string_view name, std::size_t max) {
  std::string out = last_component(name, "/\\");
  bool leading = true;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || (leading && (c == '-' || c == '.'))) c = '_';
    else leading = false;
  }
  out = fit_name(out, max);
  if (out.empty()) out = FALLBACK_STORED_NAME;
  return out;
}

bool is_reserved_name(std::string_view name) {
  return ends_with_fold(name, MESSAGE_SUFFIX) || equal_fold(name, TMP_FILE) ||
         equal_fold(name, UNPACK_FILE) || equal_fold(name, LOG_FILE);
}

}  // namespace kestrune
