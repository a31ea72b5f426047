#include "convert_seeds.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "convert/block.h"
#include "convert_case.h"
#include "support/encoders.h"
#include "support/fixture.h"

namespace kestrune::fuzz {

namespace {

using fixture::base64;
using fixture::crlf;
using fixture::filler_lines;
using fixture::internet_preamble;
using fixture::plain_preamble;
using fixture::Preamble;
using fixture::preamble_bytes;
using fixture::uuencode;

// Where the second block starts in the file when the first block's scan
// stops right at the scan limit (every step one byte).
constexpr std::size_t BLOCK2 = SCAN_LIMIT;
// ... and the third, the second block being full as well.
constexpr std::size_t BLOCK3 = 2 * SCAN_LIMIT;

// Letters only: no blank, digit or line end, so that no data character
// of the encoding is an "@" and the first data line counts 61 in an
// escaped message too.
std::string payload(std::size_t n) {
  constexpr std::string_view kText = "KestruneFuzzSeedPayloadOfLettersOnly";
  std::string out;
  while (out.size() < n) out += kText;
  out.resize(n);
  return out;
}



// The preamble, head, filler lines up to file offset `at`, then tail, and
// filler lines after it up to `total` bytes (when total is larger). The
// filler's last byte is a LF, so tail starts a line.
std::string placed(const Preamble& p, std::string_view head, std::size_t at,
                   std::string_view tail, std::size_t total = 0) {
  std::string m = preamble_bytes(p);
  m += head;
  if (at > m.size() + 1) m += filler_lines(at - m.size());
  m += tail;
  if (total > m.size() + 1) m += filler_lines(total - m.size());
  return m;
}

constexpr std::string_view kInetHeader =
    "Received: from mail.example.org by arl-img-3.compuserve.com\n"
    "Date: Mon, 3 Feb 1997 16:11:48 +0100\n"
    "Sender: jane@example.org\n"
    "From: Jane Doe <jane@example.org>\n"
    "Subject: Greetings\n";

constexpr std::string_view kQpHeader =
    "Sender: pierre@example.fr\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=ISO-8859-1\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n";

constexpr std::string_view kLetter =
    "Hello Joe,\n"
    "\n"
    "the spring fair opens on Saturday.\n"
    "Jane\n";

constexpr std::string_view kQpBody =
    "Caf=E9 na=EFve cr=EApes =3D soft=\n"
    "break, =C0 bient=F4t, gr=FC=DFe =A0 =FF =e9 =zz =0A =1F =\r\n"
    "end =\n";

constexpr std::string_view kMultipart =
    "Sender: ines@example.es\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"=_kestrune_7\"\n"
    "\n"
    "This is a multi-part message in MIME format.\n"
    "-- not the boundary\n"
    "\n"
    "--=_kestrune_7\n"
    "Content-Type: text/plain; charset=us-ascii\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "First note: the train leaves at 9:40 =3D soon.\n"
    "\n"
    "--=_kestrune_7\n"
    "Content-Type: text/plain\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Second note: caf=E9.\n"
    "\n"
    "--=_kestrune_7--\n"
    "\n"
    "An epilogue.\n";

std::string base64_part(std::string_view file) {
  return "Content-Type: application/zip; name=\"" + std::string(file) + "\"\n"
         "Content-Transfer-Encoding: base64\n"
         "Content-Disposition: attachment; filename=\"" + std::string(file) + "\"\n"
         "\n" + base64(payload(300)) + "\n";
}

std::string nine_letter_words(std::size_t n) {
  std::string out;
  for (std::size_t k = 0; k < n; ++k) out += k == 0 ? "wordsmith" : " wordsmith";
  return out;
}

class SeedList {
 public:
  // One seed per control byte.
  void add(const std::string& name, const std::string& message,
           std::initializer_list<std::uint8_t> controls) {
    for (std::uint8_t ctl : controls) {
      seeds_.push_back({name + "-" + hex(ctl), std::string(1, static_cast<char>(ctl)) + message});
    }
  }
  // The two usual runs: WinCIM without a folder, DOSCIM with one.
  void add(const std::string& name, const std::string& message) {
    add(name, message, {control_byte(CODING_WINCIM, false, 0), control_byte(CODING_DOSCIM, true, 0)});
  }
  // A stretched case: message repeated up to STRETCH_BASE[stretch] - 256 +
  // 2 * slack bytes.
  void add_stretched(const std::string& name, const std::string& message, Coding coding,
                     int stretch, std::uint8_t slack) {
    std::string bytes(1, static_cast<char>(control_byte(coding, true, stretch)));
    bytes.push_back(static_cast<char>(slack));
    bytes += message;
    seeds_.push_back({name + "-" + hex(static_cast<std::uint8_t>(bytes[0])) + hex(slack), bytes});
  }
  std::vector<Seed> take() { return std::move(seeds_); }

 private:
  static std::string hex(int v) {
    constexpr char kDigits[] = "0123456789abcdef";
    return {kDigits[(v >> 4) & 15], kDigits[v & 15]};
  }
  std::vector<Seed> seeds_;
};

void add_preambles(SeedList& s) {
  const std::string text = "Sender: x@example.org\n\nBody line\n";
  s.add("empty", "");
  s.add("shorter-than-head", "PLXHD");
  s.add("preamble-h0", std::string(1, '\0') + text);
  s.add("preamble-h3", fixture::message(Preamble{3, {"INTERNET:a@b", "Name"}}, text));
  s.add("preamble-h7", fixture::message(Preamble{7, {"INTERNET:a@b"}}, text));
  s.add("preamble-h20", fixture::message(Preamble{20, {"abcde", "INTERNET:x", "Subject"}}, text));
  s.add("preamble-h255", fixture::message(Preamble{255, {"INTERNET:y", "Subj"}}, text));
  // A field of length 40 whose length byte lies at offset 40: not echoed.
  s.add("preamble-len-is-offset",
        fixture::message(Preamble{40, {std::string(40, 'q'), "INTERNET:z"}}, text));
  // "INT" then a field whose length byte is "E" and whose text starts "R".
  s.add("preamble-split-inter",
        fixture::message(Preamble{26, {"INT", "R" + std::string(0x44, 'r')}}, text));
  s.add("preamble-zero-in-field",
        fixture::message(Preamble{26, {std::string("IN\0TER", 6), "Inter", " INTER"}}, text));
  // A preamble longer than the first block: nothing of block 1 is scanned.
  Preamble huge{26, {}};
  for (int k = 0; k < 25; ++k) huge.fields.push_back(std::string(255, static_cast<char>('A' + k)));
  s.add("preamble-past-block", fixture::message(huge, text + filler_lines(3000)));
  // A trailing block cut by the end of the file.
  std::string cut = preamble_bytes(internet_preamble());
  s.add("preamble-cut", cut.substr(0, cut.size() - 5));
}

void add_headers(SeedList& s) {
  const Preamble inet = internet_preamble();
  s.add("plain-letter", fixture::message(plain_preamble(), std::string(kInetHeader) + "\n" + std::string(kLetter)));
  s.add("inet-lf", fixture::message(inet, std::string(kInetHeader) + "\n" + std::string(kLetter)));
  s.add("inet-crlf", fixture::message(inet, crlf(std::string(kInetHeader) + "\n" + std::string(kLetter))));
  s.add("inet-return-path", fixture::message(inet, "Return-Path: x\n" + std::string(kInetHeader) + "\nHello\n"));
  s.add("inet-never-ends", fixture::message(inet, std::string(kInetHeader) + "No end of header\n"));
  s.add("inet-blank-line", fixture::message(inet, std::string(kInetHeader) + " \nX-More: y\n\nBody\n"));
  s.add("escaped", fixture::message(inet, "Sender: a@example.org@b\nFrom: b@b\nSubject: at @@ sign@b\n@b\n"
                                          "Dear b@b\nline two @@ and @c @b\n"));
  s.add("at-b-address", fixture::message(plain_preamble(), "Write to joe@b\nnext line\n"));
}

void add_mime(SeedList& s) {
  const Preamble inet = internet_preamble();
  const std::string qp = std::string(kQpHeader) + std::string(kQpBody);
  s.add("qp-latin", fixture::message(inet, qp), {control_byte(CODING_WINCIM, false, 0),
                                                 control_byte(CODING_DOSCIM, false, 0),
                                                 control_byte(CODING_DOSCIM, true, 0, 15)});
  std::string no_charset = qp;
  no_charset.replace(no_charset.find("; charset=ISO-8859-1"), 20, "");
  s.add("qp-no-charset", fixture::message(inet, no_charset));
  std::string ascii = qp;
  ascii.replace(ascii.find("ISO-8859-1"), 10, "us-ascii");
  s.add("qp-us-ascii", fixture::message(inet, ascii));
  s.add("qp-crlf", fixture::message(inet, crlf(qp)));
  s.add("multipart-inet", fixture::message(inet, kMultipart));
  s.add("multipart-plain", fixture::message(plain_preamble(), kMultipart));
  std::string unquoted(kMultipart);
  unquoted.replace(unquoted.find("\"=_kestrune_7\""), 14, "=_kestrune_7");
  s.add("multipart-unquoted", fixture::message(inet, unquoted));
  s.add("name-param", fixture::message(inet, "Sender: x\nContent-Type: application/pdf; name=\"report.pdf\"\n\nSee file.\n"));
  s.add("name-long", fixture::message(inet, "Sender: x\nContent-Type: application/pdf; name=\"" +
                                                std::string(100, 'n') + ".pdf\"\n\nSee file.\n"));
  s.add("name-unclosed", fixture::message(inet, "Sender: x\nContent-Type: application/pdf; name=\"never closed\n"));
  s.add("boundary-unclosed", fixture::message(inet, "Sender: x\nContent-Type: multipart/mixed; boundary=\"" +
                                                        std::string(150, 'z') + "\n"));
}

void add_attachments(SeedList& s) {
  const Preamble inet = internet_preamble();
  const std::string uu = uuencode("photo.gif", payload(400));
  s.add("uu-plain", fixture::message(plain_preamble(), "Joe,\n\nhere it is.\n\n" + uu + "\nAnna\n"));
  s.add("uu-inet-crlf", fixture::message(inet, crlf(std::string(kInetHeader) + "\n" + uu)));
  s.add("uu-escaped", fixture::message(inet, "Sender: a@b\n@b\nText@b\n" + uuencode("x.zip", payload(200), "@b\n")));
  s.add("uu-short", fixture::message(plain_preamble(), "\n" + uuencode("tiny.bin", payload(40))));
  s.add("uu-upper", fixture::message(plain_preamble(), "\nBEGIN" + uu.substr(5)));
  s.add("uu-begin-no-space", fixture::message(plain_preamble(), "\nbegin644 photo.gif\n" + uu.substr(uu.find('\n') + 1)));
  s.add("begin-weeks", fixture::message(plain_preamble(), "\nBegin 2 weeks ago we met.\nbegin here\n"));
  std::string multi = "Sender: x\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\n"
                      "Content-Type: text/plain\n\nSee the file.\n\n--b1\n" + base64_part("a.zip") + "--b1--\n";
  s.add("base64-multipart", fixture::message(inet, multi));
  s.add("base64-empty-next", fixture::message(inet, "Sender: x\nContent-Transfer-Encoding: BASE64\n\nUEsDBA==\n"));
  s.add("base64-not-cte", fixture::message(inet, "Sender: x\n\nbase64 is a word here\n"));
}

void add_wrapping(SeedList& s) {
  const Preamble inet = internet_preamble();
  const std::string head = std::string(kInetHeader) + "\n";
  const std::uint8_t dos = control_byte(CODING_DOSCIM, false, 0);
  s.add("wrap-paragraph", fixture::message(inet, head + nine_letter_words(40) + "\n"), {dos});
  s.add("wrap-79", fixture::message(inet, head + std::string(40, 'x') + " " + std::string(38, 'y') + "\n" +
                                              std::string(78, 'z') + " \n" + std::string(78, 'w') + "\n"), {dos});
  s.add("wrap-no-space", fixture::message(inet, head + std::string(120, 'v') + " a b c d\n"), {dos});
  s.add("wrap-crlf-78", fixture::message(inet, crlf(head) + std::string(40, 'c') + " " + std::string(37, 'd') + "\r\n"), {dos});
  s.add("wrap-escaped-77", fixture::message(inet, "Sender: a@b\n@b\n" + std::string(40, 'e') + " " +
                                                      std::string(36, 'f') + "@b\n"), {dos});
  std::string qp_wrap = std::string(kQpHeader) + std::string(74, 'g') + " =E9t=E9 =zz" + std::string(10, 'h') + "\n";
  s.add("wrap-qp", fixture::message(inet, qp_wrap), {dos, control_byte(CODING_WINCIM, false, 0)});
}

// Cases whose interesting bytes sit where a block's scan ends, where its
// look-ahead ends, or where the next block starts.
void add_block_edges(SeedList& s) {
  const Preamble inet = internet_preamble();
  const Preamble plain = plain_preamble();
  const std::string uu = uuencode("photo.gif", payload(400));
  for (std::size_t at : {9490, 9494, 9495, 9496, 9497, 9499, 9500})
    s.add("uu-at-" + std::to_string(at), placed(plain, "\n", at, uu, 12000));
  for (std::size_t p : {9494, 9495, 9496})
    s.add("uu-block2-at-" + std::to_string(p), placed(plain, "\n", BLOCK2 + p, uu, 21000));
  s.add("uu-block3", placed(plain, "\n", BLOCK3 + 100, uu, 21000));
  // The last block is scanned to its end, but a word may not reach 9500.
  const std::string uu_small = uuencode("photo.gif", payload(100));
  for (std::size_t at : {9490, 9496})
    s.add("uu-last-block-" + std::to_string(at), placed(plain, "\n", at, uu_small));
  // A begin line long enough that the second data line starts around the
  // end of the buffer, where the look-ahead stops.
  for (std::size_t second : {9998, 9999, 10000}) {
    const std::size_t at = 9300;
    const std::size_t name_len = second - at - 62 - 11;
    std::string long_uu = uuencode(std::string(name_len, 'n'), payload(400));
    s.add("uu-second-line-at-" + std::to_string(second), placed(plain, "\n", at, long_uu, 12000));
  }
  const std::string b64 = "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"a.zip\"\n\n" +
                          base64(payload(300));
  for (std::size_t p : {9493, 9494, 9495})
    s.add("base64-at-" + std::to_string(p), placed(plain, "\n", p - 27, b64, 12000));
  // The line copied into the notice runs past the end of the buffer.
  s.add("base64-copy-to-end", placed(plain, "\n", 9400, "Content-Transfer-Encoding: base64\nX-Long: " +
                                                            std::string(800, 'L') + "\n\nUEsDBA==\n", 12000));
  const std::string qp_head = std::string(kQpHeader);
  for (std::size_t p : {9497, 9498, 9499, 9500})
    s.add("qp-escape-at-" + std::to_string(p), placed(inet, qp_head, p, "=E9=FC=\nx\n", 12000),
          {control_byte(CODING_WINCIM, false, 0), control_byte(CODING_DOSCIM, false, 0)});
  s.add("sender-at-9495", placed(inet, "Return-Path: x\n", 9495, "Sender: late\nX: y\n\nBody\n", 12000));
  // The empty line that would end the header starts block 2: the look
  // back finds 0 there, so the header goes on to the next empty line.
  s.add("header-end-at-block2", placed(inet, "Sender: x\n", BLOCK2, "\nX-Still: header\n\nBody\n", 12000));
  s.add("header-end-crlf-at-block2",
        placed(inet, "Sender: x\r\n", BLOCK2 - 1, "\r\nX-Still: header\r\n\r\nBody\r\n", 12000));
  for (std::size_t p : {9498, 9499})
    s.add("escape-at-" + std::to_string(p), placed(inet, "Sender: x\n", p - 3, "abc@b\nFrom: y@b\nbody@b\n", 12000));
  const std::string boundary(40, 'q');
  const std::string mp_head = "\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\n\npreamble\n--" + boundary + "\n\nfirst\n";
  s.add("boundary-at-9490", placed(plain, mp_head, 9490, "--" + boundary + "\nContent-Type: text/plain\n\nsecond\n", 12000));
  s.add("wrap-across-block2", placed(inet, std::string(kInetHeader) + "\n", 9450, nine_letter_words(25) + "\n", 12000),
        {control_byte(CODING_DOSCIM, false, 0)});
  for (std::size_t n : {9999, 10000, 10001, 19999, 20000, 20001})
    s.add("length-" + std::to_string(n), placed(inet, std::string(kInetHeader) + "\n", 0, "", n));
  // An attachment in block 2 of a 35000-byte message: blocks 3 and 4 are
  // read whole and not scanned.
  s.add("attach-block2-35000", placed(plain, "\n", 12000, uu, 35000));
}

void add_stretched(SeedList& s) {
  const Preamble inet = internet_preamble();
  const std::string uu = uuencode("photo.gif", payload(400));
  const std::string letter = fixture::message(inet, std::string(kInetHeader) + "\n" + std::string(kLetter));
  s.add_stretched("stretch-letter", letter, CODING_WINCIM, 1, 128);
  s.add_stretched("stretch-letter", letter, CODING_DOSCIM, 2, 128);
  s.add_stretched("stretch-qp", fixture::message(inet, std::string(kQpHeader) + std::string(kQpBody)),
                  CODING_DOSCIM, 3, 0);
  s.add_stretched("stretch-text-uu", "text line\n" + uu, CODING_WINCIM, 2, 255);
}

// Lines of more steps than the column count holds: it wraps around to
// negative after 32767 and counts on up through 0, so that far along the
// line a byte meets the line-start tests at column 1 again, and in DOSCIM
// coding a body line the wrap test at column 80. Longer than a fuzz input
// may grow, so only these seeds (and the replay of them) reach it.
constexpr std::size_t COLUMN_COUNT_SPAN = 65536;  // steps until the count is back where it was

void add_long_lines(SeedList& s) {
  // The step after the first 65536 of a line is at column 1: a field name.
  s.add("column-wraps-to-a-field",
        fixture::message(plain_preamble(), "\n" + std::string(COLUMN_COUNT_SPAN, 'x') +
                                               "Content-Type: text/plain; charset=iso-8859-1\nx\n"));
  // No blank before the first wrap test, which so finds no break point;
  // blanks and escapes after it, for the wrap test once the count is back.
  constexpr std::string_view kChunk = " na=EFve-wordsofletters-xyzab";
  constexpr std::size_t kChunkSteps = kChunk.size() - 2;  // its escape is one step of three bytes
  std::string body = std::string(kQpHeader) + "=E9" + std::string(99, 'y');
  for (std::size_t steps = 100; steps < COLUMN_COUNT_SPAN + 200; steps += kChunkSteps) body += kChunk;
  s.add("column-wraps-to-the-wrap-test", fixture::message(internet_preamble(), body + "\nlast=E9 line\n"));
}

}  // namespace

std::vector<Seed> convert_seeds() {
  SeedList s;
  add_preambles(s);
  add_headers(s);
  add_mime(s);
  add_attachments(s);
  add_wrapping(s);
  add_block_edges(s);
  add_stretched(s);
  add_long_lines(s);
  return s.take();
}

}  // namespace kestrune::fuzz
