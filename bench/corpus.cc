#include "corpus.h"

#include <array>
#include <string>

#include "encoders.h"
#include "support/encoders.h"
#include "support/fixture.h"

namespace kestrune::bench {

namespace {

// splitmix64: small, fast and the same on every machine.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

// Words of ordinary letters. None of them holds a word the conversion or the
// unpack pass reacts to (no "begin", "Content", "base64", "Sender").
constexpr std::array<std::string_view, 48> WORDS = {
    "the",    "spring", "fair",    "opens",  "on",      "Saturday", "and",    "we",
    "would",  "love",   "to",      "see",    "you",     "there",    "bring",  "photos",
    "of",     "new",    "house",   "train",  "leaves",  "at",       "nine",   "from",
    "platform", "four", "coach",   "twelve", "weather", "fine",     "music",  "stalls",
    "letter", "reply",  "soon",    "with",   "kind",    "regards",  "market", "square",
    "river",  "bridge", "evening", "dinner", "friends", "travel",   "week",   "July"};

// Quoted-printable ISO-8859-1 words: accented letters written as escapes.
constexpr std::array<std::string_view, 12> QP_WORDS = {
    "caf=E9", "cr=EApes", "gr=FC=DFe", "=C0", "bient=F4t", "fa=E7ade",
    "na=EFve", "=E9t=E9", "M=FCnchen", "Z=FCrich", "ni=F1o", "s=E6r"};

constexpr std::size_t LINE_MIN = 40;
constexpr std::size_t LINE_MAX = 76;
constexpr std::size_t LONG_LINE_MAX = 240;  // a paragraph written as one line
constexpr std::size_t TAIL_ROOM = LONG_LINE_MAX + 16;

enum class Style { PLAIN, QUOTED };

// One line of words of about want bytes (never more than want + a word),
// without its line end.
std::string words_line(Rng& rng, std::size_t want, Style style) {
  std::string line;
  while (line.size() < want) {
    if (!line.empty()) line.push_back(' ');
    const bool qp_word = style == Style::QUOTED && rng.below(5) == 0;
    line += qp_word ? QP_WORDS[rng.below(QP_WORDS.size())] : WORDS[rng.below(WORDS.size())];
  }
  return line;
}

// Appends exactly n bytes of text: lines of words, each ended by eol; about
// one line in eight is a long paragraph line (which DOSCIM wraps). In the
// quoted-printable style long lines are cut by soft line breaks ("=" eol).
void append_text(Rng& rng, std::size_t n, std::string_view eol, Style style, std::string& out) {
  const std::size_t end = out.size() + n;
  while (end - out.size() > TAIL_ROOM) {
    const bool long_line = rng.below(8) == 0;
    const std::size_t want = long_line ? LINE_MAX + rng.below(LONG_LINE_MAX - LINE_MAX - 20)
                                       : LINE_MIN + rng.below(LINE_MAX - LINE_MIN - 10);
    std::string line = words_line(rng, want, style);
    if (style == Style::QUOTED) {
      // Soft breaks after each run of at most 72 bytes, at a blank.
      while (line.size() > 72) {
        std::size_t cut = line.rfind(' ', 72);
        if (cut == std::string::npos || cut == 0) cut = 72;
        out.append(line, 0, cut + 1);
        out.push_back('=');
        out.append(eol);
        line.erase(0, cut + 1);
      }
    }
    out += line;
    out.append(eol);
  }
  // The rest: one line of letters, or letters alone when eol does not fit.
  const std::size_t rest = end - out.size();
  if (rest > eol.size()) {
    out.append(rest - eol.size(), 'x');
    out.append(eol);
  } else {
    out.append(rest, 'x');
  }
}

std::string number(std::uint64_t index, std::size_t width) {
  std::string digits = std::to_string(index);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

std::string sender(std::uint64_t index) { return "writer" + number(index % 997, 3) + "@example.org"; }

fixture::Preamble internet_preamble(std::uint64_t index) {
  return fixture::Preamble{26, {"INTERNET:" + sender(index), "Joe Miller",
                                "Benchmark letter " + number(index, 7)}};
}

// An Internet mail header with LF line ends, ended by its empty line; mime
// holds the MIME lines (each ended by LF), placed after Sender: so that they
// are dropped with the rest of the header.
std::string internet_header(std::uint64_t index, std::string_view mime) {
  std::string h;
  h += "Received: from mail" + number(index % 89, 2) +
       ".example.org by arl-img-3.compuserve.com (8.6.10/5.950515)\n"
       "\tid KAA" + number(index, 5) + "; Mon, 3 Feb 1997 10:12:05 -0500\n";
  h += "Date: Mon, 3 Feb 1997 16:11:48 +0100\n";
  h += "From: Jane Doe <" + sender(index) + ">\n";
  h += "Sender: " + sender(index) + "\n";
  h += "To: Joe Miller <76543.210@compuserve.com>\n";
  h += "Subject: Benchmark letter " + number(index, 7) + "\n";
  h += "Message-Id: <" + number(index, 9) + ".QAA00321@mail.example.org>\n";
  h += mime;
  h += "\n";
  return h;
}

std::string boundary_of(std::uint64_t index) { return "=_kestrune_bench_" + number(index, 7); }

// The message: preamble + head + text filling the size + tail.
std::string assemble(const fixture::Preamble& p, const std::string& head, std::size_t size,
                     Rng& rng, std::string_view eol, Style style, const std::string& tail) {
  std::string text = head;
  const std::size_t fixed = fixture::preamble_bytes(p).size() + head.size() + tail.size();
  if (size > fixed) append_text(rng, size - fixed, eol, style, text);
  text += tail;
  return fixture::message(p, text);
}

CorpusMessage plain_message(std::size_t size, std::uint64_t index, Rng& rng) {
  const fixture::Preamble p{26, {"CompuServe Mail", "Anna Kowalski", "Club letter " + number(index, 7)}};
  return {assemble(p, "Dear Joe,\r\n\r\n", size, rng, "\r\n", Style::PLAIN, "\r\nAnna\r\n"), {}, {}, false};
}

CorpusMessage internet_message(std::size_t size, std::uint64_t index, Rng& rng) {
  return {assemble(internet_preamble(index), internet_header(index, "") + "Hello Joe,\n\n", size,
                   rng, "\n", Style::PLAIN, "\nJane\n"),
          {}, {}, false};
}

CorpusMessage quoted_message(std::size_t size, std::uint64_t index, Rng& rng) {
  const std::string mime =
      "MIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=ISO-8859-1\n"
      "Content-Transfer-Encoding: quoted-printable\n";
  return {assemble(internet_preamble(index), internet_header(index, mime) + "Cher Joe,\n\n", size,
                   rng, "\n", Style::QUOTED, "\nPierre\n"),
          {}, {}, false};
}

CorpusMessage multipart_message(std::size_t size, std::uint64_t index, Rng& rng) {
  const std::string b = boundary_of(index);
  const std::string head = internet_header(
      index, "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"" + b + "\"\n") +
      "This is a multi-part message in MIME format.\n\n"
      "--" + b + "\n"
      "Content-Type: text/plain; charset=us-ascii\n"
      "Content-Transfer-Encoding: 7bit\n\n";
  const std::string middle =
      "\n--" + b + "\n"
      "Content-Type: text/plain; charset=ISO-8859-1\n"
      "Content-Transfer-Encoding: quoted-printable\n\n";
  const std::string tail = "\n--" + b + "--\n";
  const fixture::Preamble p = internet_preamble(index);
  const std::size_t fixed = fixture::preamble_bytes(p).size() + head.size() + middle.size() + tail.size();
  const std::size_t body = size > fixed ? size - fixed : 0;
  std::string text = head;
  append_text(rng, body / 2, "\n", Style::PLAIN, text);
  text += middle;
  append_text(rng, body - body / 2, "\n", Style::QUOTED, text);
  text += tail;
  return {fixture::message(p, text), {}, {}, false};
}

// n bytes of attachment data; the first uuencoded line is kept free of "@"
// so that the conversion takes it for the start of a uuencoded file.
std::string attachment_data(Rng& rng, std::size_t n) {
  std::string data(n, '\0');
  for (char& c : data) c = static_cast<char>(rng.next() & 0xFF);
  for (int tries = 0; tries < 1000 && first_uu_line_has_at(data.substr(0, 45)); ++tries)
    for (std::size_t i = 0; i < 45 && i < n; ++i) data[i] = static_cast<char>(rng.next() & 0xFF);
  return data;
}

constexpr std::size_t MIN_ATTACHMENT = 512;  // decodes to well over 200 bytes

// Data bytes whose encoding, at in_per_line data bytes per line of
// line_chars characters, takes about room bytes (at least MIN_ATTACHMENT).
std::size_t data_size_for(std::size_t room, std::size_t in_per_line, std::size_t line_chars) {
  const std::size_t lines = room / line_chars;
  const std::size_t n = lines * in_per_line;
  return n > MIN_ATTACHMENT ? n : MIN_ATTACHMENT;
}

std::string attachment_file_name(std::uint64_t index) {
  std::string name(1, 'a');
  name += number(index, 7);
  name += ".bin";
  return name;
}

// The unpack pass's start: the first "Content" (base64), or the first "b"
// followed by "egin" in any case (uuencode).
std::size_t unpack_start(std::string_view bytes, bool uuencoded) {
  if (!uuencoded) return bytes.find("Content");
  for (std::size_t at = bytes.find('b'); at != std::string_view::npos; at = bytes.find('b', at + 1)) {
    if (at + 5 > bytes.size()) break;
    bool match = true;
    for (std::size_t k = 1; k < 5; ++k)
      if ((static_cast<unsigned char>(bytes[at + k]) | 0x20) != static_cast<unsigned char>("begin"[k])) match = false;
    if (match) return at;
  }
  return std::string_view::npos;
}

CorpusMessage with_decoder_input(std::string bytes, std::string name, bool uuencoded) {
  CorpusMessage m{std::move(bytes), std::move(name), {}, uuencoded};
  const std::size_t start = unpack_start(m.bytes, uuencoded);
  if (start != std::string::npos) m.decoder_input = m.bytes.substr(start);
  return m;
}

// Behind the attachment: a signature, and filler text up to the size.
std::string finish_with_filler(const fixture::Preamble& p, std::string text, std::size_t size,
                               Rng& rng) {
  const std::size_t have = fixture::preamble_bytes(p).size() + text.size();
  if (size > have) append_text(rng, size - have, "\n", Style::PLAIN, text);
  return fixture::message(p, text);
}

CorpusMessage uuencode_message(std::size_t size, std::uint64_t index, Rng& rng) {
  const fixture::Preamble p = internet_preamble(index);
  std::string text = internet_header(index, "") + "Hello Joe,\n\nhere is the file as promised.\n\n";
  const std::string name = attachment_file_name(index);
  const std::size_t used = fixture::preamble_bytes(p).size() + text.size() + 64;
  const std::size_t room = size > used ? size - used : 0;
  text += fixture::uuencode(name, attachment_data(rng, data_size_for(room, 45, 62)));
  text += "\nJane\n";
  return with_decoder_input(finish_with_filler(p, std::move(text), size, rng), name, true);
}

CorpusMessage base64_message(std::size_t size, std::uint64_t index, Rng& rng) {
  const fixture::Preamble p = internet_preamble(index);
  const std::string b = boundary_of(index);
  const std::string name = attachment_file_name(index);
  std::string text = internet_header(
      index, "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"" + b + "\"\n");
  text += "This is a multi-part message in MIME format.\n\n--" + b + "\n"
          "Content-Type: text/plain; charset=us-ascii\n\n"
          "Hello Joe,\n\nhere is the file as promised.\n\nJane\n\n--" + b + "\n"
          "Content-Type: application/octet-stream; name=\"" + name + "\"\n"
          "Content-Transfer-Encoding: base64\n"
          "Content-Disposition: attachment; filename=\"" + name + "\"\n\n";
  const std::size_t used = fixture::preamble_bytes(p).size() + text.size() + b.size() + 16;
  const std::size_t room = size > used ? size - used : 0;
  text += fixture::base64(attachment_data(rng, data_size_for(room, 57, 77)));
  text += "\n--" + b + "--\n";
  return with_decoder_input(finish_with_filler(p, std::move(text), size, rng), name, false);
}

struct KindEntry {
  Kind kind;
  std::string_view name;
};
constexpr std::array<KindEntry, 6> KINDS = {{{Kind::PLAIN, "plain"},
                                             {Kind::INTERNET, "internet"},
                                             {Kind::QUOTED, "qp"},
                                             {Kind::MULTIPART, "multipart"},
                                             {Kind::UUENCODE, "uuencode"},
                                             {Kind::BASE64, "base64"}}};

}  // namespace

std::optional<Kind> kind_from_name(std::string_view name) {
  for (const KindEntry& k : KINDS)
    if (k.name == name) return k.kind;
  return std::nullopt;
}

std::string_view kind_name(Kind kind) {
  for (const KindEntry& k : KINDS)
    if (k.kind == kind) return k.name;
  return "?";
}

CorpusMessage make_message(Kind kind, std::size_t size, std::uint64_t index) {
  Rng rng(index * 8 + static_cast<std::uint64_t>(kind));
  switch (kind) {
    case Kind::PLAIN: return plain_message(size, index, rng);
    case Kind::INTERNET: return internet_message(size, index, rng);
    case Kind::QUOTED: return quoted_message(size, index, rng);
    case Kind::MULTIPART: return multipart_message(size, index, rng);
    case Kind::UUENCODE: return uuencode_message(size, index, rng);
    case Kind::BASE64: return base64_message(size, index, rng);
  }
  return {};
}

}  // namespace kestrune::bench
