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

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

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
    for (std::size_t i = 0; i < got; ++i, ++offset) {
      const char c = static_cast<char>(buf[i]);
      if (c != '\n') {
        if (head.size() < MAX_LINE_HEAD) head.push_back(c);
        continue;
      }
      if (!on_line(std::string_view(head), line_start)) return Status();
      head.clear();
      line_start = offset + 1;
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

std::string safe_file_name(std::string_view name) {
  std::string out = last_component(name, "/\\");
  bool leading = true;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || (leading && (c == '-' || c == '.'))) c = '_';
    else leading = false;
  }
  if (out.size() > MAX_STORED_NAME) out.resize(MAX_STORED_NAME);
  if (out.empty()) out = FALLBACK_STORED_NAME;
  return out;
}

bool is_reserved_name(std::string_view name) {
  return ends_with_fold(name, MESSAGE_SUFFIX) || equal_fold(name, TMP_FILE) ||
         equal_fold(name, UNPACK_FILE) || equal_fold(name, LOG_FILE);
}

}  // namespace kestrune
