/*
 * Builds the message files that the fault tests run the converter on, with the bytes a run must
 * leave behind. Small text builders are joined into whole messages, messages() numbers and names
 * them, and make_basket() puts each one through convert_message() twice to fill in once, twice and
 * console. The expected bytes thus come from the converter itself and serve to tell how many times
 * a message was converted. The words are drawn from fixed seeds, so they are the same in every
 * test run. lay_out() writes only the originals, so one basket can fill several folders.
 */
#include "faults/basket.h"

#include <algorithm>
#include <random>
#include <string_view>

#include "e2e/harness.h"
#include "faults/encoders.h"
#include "convert/block_loop.h"
#include "support/encoders.h"
#include "support/fixture.h"

namespace kestrune::faults {

namespace {

using fixture::as_bytes;

constexpr std::string_view LF = "\n";
constexpr std::string_view CRLF = "\r\n";

// Words that set off none of the scanner's handlers on their own.
constexpr std::string_view WORDS[] = {
    "parcel", "arrived", "weather", "letter", "garden", "holiday", "station", "morning",
    "river",  "window",  "coffee",  "printer", "modem", "forum",   "library", "evening",
    "across", "little",  "kettle",  "harbour", "yellow", "papers", "office",  "sunday"};

// About n bytes of sentences in lines of at most line_len characters (a
// long line_len makes paragraphs of one line each), every line ended by eol.
std::string prose(std::size_t n, unsigned seed, std::string_view eol, std::size_t line_len = 64) {
  // The standard fixes the output of mt19937 for a given seed, and the plain modulo below keeps
  // the choice of words fixed too, where a library distribution could differ between
  // implementations.
  std::mt19937 pick(seed);
  std::string out;
  std::string line;
  while (out.size() + line.size() < n) {
    const std::string_view w = WORDS[pick() % std::size(WORDS)];
    // The 1 is the space before the word; eol is not counted. With a line_len of 64, a 7-letter
    // word still fits after 56 characters (56 + 1 + 7 = 64) but starts a new line after 57.
    if (!line.empty() && line.size() + 1 + w.size() > line_len) {
      out += line;
      out += eol;
      line.clear();
    }
    if (!line.empty()) line.push_back(' ');
    line.append(w);
  }
  // The last, partly filled line gets its eol too, so the result runs a little past n. With n = 0
  // no word is drawn and the result is empty.
  if (!line.empty()) out += line + std::string(eol);
  return out;
}

// Text with line ends eol, written with "\n" in the source.
std::string lines(std::string_view text, std::string_view eol) {
  // Text that already has its line ends must stay out of here: a CR LF passed in with eol CRLF
  // would come out as CR CR LF. Callers therefore add the results of prose() and qp_text() outside
  // the call.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += eol;
    else out.push_back(c);
  }
  return out;
}

// A forwarded note that quotes a "Sender:" line. In a body it is plain
// text; a second conversion of the converted message, which no longer has
// its header, would take it for the header to drop.
std::string quoted_note(std::string_view eol) {
  return lines("Here is what Bob wrote:\n> Sender: bob@example.net\n> Subject: the old note\n\n", eol);
}

// Ends with the empty line that closes the header, so the body can follow directly. Lines in extra
// are written with "\n" and must end with one, or that closing eol would only end the last field.
std::string internet_header(int n, std::string_view eol, std::string_view extra = "") {
  return lines("Return-Path: <jane@example.org>\nReceived: from mail.example.org by compuserve\n"
               "Sender: jane@example.org\nFrom: Jane Doe <jane@example.org>\n"
               "To: 70000.1234@compuserve.com\nSubject: note " + std::to_string(n) + "\n",
               eol) +
         lines(extra, eol) + std::string(eol);
}

// Quoted-printable text: escapes of "=" followed by hex digits, of
// ISO-8859-1 letters, soft line breaks.
std::string qp_text(unsigned seed, std::string_view eol) {
  // Decoded once, "=3D41" gives "=41", which is itself a valid escape and would give "A" if
  // decoded again. The "=" at a line end joins "line" and " break" into "line break".
  return lines("Caf=E9 prices went up by =3D41 pence, tea by =3D42.\nA soft line=\n break and =\n"
               "an =A3 sign.\n", eol) +
         prose(300 + seed % 400, seed, eol);
}

// Stops after the second field without an empty line, so that internet_header() can take it as
// extra; where it is used directly, the caller adds the empty line.
constexpr std::string_view QP_FIELDS =
    "Content-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: quoted-printable\n";

// Leaves done_before false and attachment empty for the caller to set; once, twice and console
// stay empty until make_basket() runs the conversion.
BasketMessage make(std::string name, std::string kind, std::string original) {
  BasketMessage m;
  m.name = std::move(name);
  m.kind = std::move(kind);
  m.original = std::move(original);
  return m;
}

// Two addresses that end a line in "@b": the first starts the escaped mode
// and loses its "@b", the second loses it in a second pass.
constexpr std::string_view TWO_B_ADDRESSES = "Write to jane@b\nor to bob@b\n";

// A message that is not Internet mail but carries quoted-printable fields
// in its text. The conversion drops the field names, so it is the two
// addresses that tell a second pass.
std::string plain_qp(unsigned seed, std::string_view eol) {
  // TWO_B_ADDRESSES is added without lines(), so its "@b" stands right before an LF even in a
  // message whose other lines end in CR LF.
  return fixture::plain_message(lines("Forwarded note:\n", eol) + lines(QP_FIELDS, eol) +
                                std::string(eol) + qp_text(seed, eol) + std::string(TWO_B_ADDRESSES));
}

std::string internet_plain(int n, std::string_view eol, std::size_t size, std::size_t line_len = 64) {
  // The quoted note sits between two halves with different seeds, so there is text on both sides
  // of it. Header and note come on top of size, which is thus a lower bound when it is even: 10500
  // gives two halves of at least 5250 bytes each.
  return fixture::internet_message(internet_header(n, eol) + prose(size / 2, n, eol, line_len) +
                                   quoted_note(eol) + prose(size / 2, n + 100, eol, line_len));
}

std::string internet_qp(int n, std::string_view eol) {
  const std::string fields = "MIME-Version: 1.0\n" + std::string(QP_FIELDS);
  return fixture::internet_message(internet_header(n, eol, fields) + qp_text(n, eol) + quoted_note(eol) +
                                   prose(200, n, eol));
}

std::string multipart(int n, std::string_view eol) {
  const std::string b = "XYZ-" + std::to_string(n);
  // Even numbers get a plain second part, odd ones a second quoted-printable part. The basket uses
  // 22 to 26 here, so both kinds occur.
  const std::string second = n % 2 == 0 ? "Content-Type: text/plain; charset=us-ascii\n\n"
                                        : "Content-Type: text/plain; charset=ISO-8859-1\n"
                                          "Content-Transfer-Encoding: quoted-printable\n\n=3D43 and =E9t=E9\n";
  return fixture::internet_message(
      internet_header(n, eol, "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"" + b + "\"\n") +
      lines("This is a multi-part message in MIME format.\n--" + b + "\n" + std::string(QP_FIELDS) + "\n", eol) +
      qp_text(n, eol) + quoted_note(eol) + lines("--" + b + "\n" + second, eol) + prose(250, n, eol) +
      lines("--" + b + "--\n\nepilogue line\n", eol));
}

// Lines ended by "@b" and LF: the first marker switches the scanner to the
// escaped mode and is dropped, a second pass drops the next one.
std::string escaped(int n, bool internet) {
  std::string text;
  if (internet)
    text += lines("Sender: jane@example.org\nFrom: Jane\nSubject: escaped " + std::to_string(n) + "\n\n", "@b\n");
  // The message number sets the length: 27 to 31, as used in the basket, ask for 4450 to 5050
  // bytes. In the Internet case the header lines end in "@b" as well, and its closing empty line
  // becomes a line of just "@b".
  text += prose(400 + 150 * n, n, "@b\n");
  text += "Mail to jane@b\nthat ends in b.@b\n";
  return internet ? fixture::internet_message(text) : fixture::plain_message(text);
}

// A message of exactly n bytes: text cut or lengthened with more prose.
std::string exactly(std::string m, std::size_t n, unsigned seed) {
  while (m.size() < n) m += prose(n - m.size() + 64, seed++, CRLF);
  // The loop adds at least 64 bytes more than needed, so this cuts down to n and never pads with
  // zero bytes. For the messages in the basket the cut falls in the added prose, possibly within a
  // word or between CR and LF, and the "@b" addresses before it survive.
  m.resize(n);
  return m;
}

std::string uuencoded(int n, std::string_view eol, bool internet, const Attachment& a) {
  std::string text;
  if (internet)
    text = internet_header(n, eol) + prose(300, n, eol) + quoted_note(eol);
  else
    text = lines("Forwarded note:\n", eol) + lines(QP_FIELDS, eol) + std::string(eol) + qp_text(n, eol);
  // uuencode() is given eol itself, so its result stays outside lines().
  text += lines("The file follows.\n", eol) + fixture::uuencode(a.file_name, a.payload, eol) + lines("Jane\n", eol);
  return internet ? fixture::internet_message(text) : fixture::plain_message(text);
}

std::string base64_mail(int n, std::string_view eol, const Attachment& a) {
  const std::string b = "MIX-" + std::to_string(n);
  // The attachment's name goes into both the type and the disposition field, so either one leads
  // to the file name the tests look for.
  return fixture::internet_message(
      internet_header(n, eol, "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"" + b + "\"\n") +
      lines("This is a multi-part message in MIME format.\n--" + b + "\n" + std::string(QP_FIELDS) + "\n", eol) +
      qp_text(n, eol) + quoted_note(eol) +
      lines("--" + b + "\nContent-Type: application/octet-stream; name=\"" + a.file_name +
                "\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"" +
                a.file_name + "\"\n\n",
            eol) +
      fixture::base64(a.payload, eol) + lines("--" + b + "--\n", eol));
}

BasketMessage with_attachment(std::string name, std::string kind, Attachment a, int n, std::string_view eol,
                              bool internet) {
  // The internet flag counts only for UUDECODE, as base64_mail() builds an Internet message in any
  // case. The bytes must be built before a is moved into the message below.
  std::string bytes = a.decoder == Decoder::UUDECODE ? uuencoded(n, eol, internet, a) : base64_mail(n, eol, a);
  BasketMessage m = make(std::move(name), std::move(kind), std::move(bytes));
  m.attachment = std::move(a);
  return m;
}

// "M01.PLX", "M02.PLX", ...
std::string message_name(int n) { return std::string(n < 10 ? "M0" : "M") + std::to_string(n) + ".PLX"; }

std::vector<BasketMessage> messages() {
  std::vector<BasketMessage> all;
  int n = 0;
  // Appends a message under the next name; make_bytes(n) sees its number.
  auto add = [&](std::string kind, auto make_bytes) {
    // The number is raised in a statement of its own. C++ does not fix the order in which
    // arguments are evaluated, so with ++n inside the call to make(), make_bytes(n) might see the
    // old number.
    const std::string name = message_name(++n);
    all.push_back(make(name, std::move(kind), make_bytes(n)));
  };
  auto add_attachment = [&](std::string kind, Attachment a, std::string_view eol, bool internet) {
    const std::string name = message_name(++n);
    all.push_back(with_attachment(name, std::move(kind), std::move(a), n, eol, internet));
  };
  for (int i = 0; i < 5; ++i)
    add("plain, quoted-printable fields", [&](int k) { return plain_qp(k, i % 2 ? LF : CRLF); });
  for (int i = 0; i < 6; ++i)
    add("Internet, LF", [&](int k) { return internet_plain(k, LF, 300 + 500 * i); });
  for (int i = 0; i < 5; ++i)
    add("Internet, CR LF", [&](int k) { return internet_plain(k, CRLF, 250 + 700 * i); });
  for (int i = 0; i < 5; ++i)
    add("Internet, quoted-printable", [&](int k) { return internet_qp(k, i % 2 ? CRLF : LF); });
  for (int i = 0; i < 5; ++i)
    add("Internet, multipart", [&](int k) { return multipart(k, i == 4 ? CRLF : LF); });
  for (int i = 0; i < 5; ++i)
    add("@b escaped", [&](int k) { return escaped(k, i >= 3); });
  // Line lengths go up with the sizes: 200, 450, 700 and 950 characters for about 1200, 2100, 3000
  // and 3900 bytes.
  for (int i = 0; i < 4; ++i)
    add("long lines", [&](int k) { return internet_plain(k, i % 2 ? CRLF : LF, 1200 + 900 * i, 200 + 250 * i); });
  for (int i = 0; i < 2; ++i)
    add("empty", [](int) { return std::string(); });
  // The explicit 5 keeps the NUL and the byte after it; without a length the view would end after
  // "PLX".
  for (std::string_view tiny : {std::string_view("P"), std::string_view("PLX\0\1", 5), std::string_view("abc\n\n\n")})
    add("tiny", [&](int) { return std::string(tiny); });
  // Even i gives exact sizes of 10001 and 16001 bytes, the first just one byte past the "exactly
  // 10000 bytes" case below; odd i gives at least 13000 and 18000.
  for (int i = 0; i < 4; ++i)
    add("over 10000 bytes", [&](int k) {
      return i % 2 ? internet_plain(k, LF, 10500 + 2500 * i) : exactly(plain_qp(k, CRLF), 10001 + 3000 * i, k);
    });
  for (int i = 0; i < 4; ++i)
    add("over 20000 bytes", [&](int k) {
      return i % 2 ? internet_plain(k, CRLF, 21000 + 6000 * i, i == 3 ? 700 : 64)
                   : exactly(plain_qp(k, LF), 20001 + 7000 * i, k);
    });
  add("exactly 10000 bytes", [](int k) { return exactly(plain_qp(k, CRLF), 10000, k); });
  add("exactly 20000 bytes", [](int k) { return exactly(plain_qp(k, CRLF), 20000, k); });
  add_attachment("uuencoded, Internet, LF",
                 Attachment{Decoder::UUDECODE, "photo01.gif", attachment_payload(700, 1)}, LF, true);
  // Uuencoding turns 3 bytes into 4 characters, so the 7500 bytes of payload alone make 10000
  // characters, and the length characters and line ends take the message past that.
  add_attachment("uuencoded, plain, quoted-printable, over 10000 bytes",
                 Attachment{Decoder::UUDECODE, "table02.dat", attachment_payload(7500, 2)}, CRLF, false);
  add_attachment("uuencoded, Internet, CR LF, over 10000 bytes",
                 Attachment{Decoder::UUDECODE, "scan03.tif", attachment_payload(9000, 3)}, CRLF, true);
  add_attachment("base64, multipart, LF",
                 Attachment{Decoder::MUNPACK, "doc04.bin", attachment_payload(900, 4)}, LF, true);
  add_attachment("base64, multipart, CR LF",
                 Attachment{Decoder::MUNPACK, "report05.pdf", attachment_payload(5000, 5)}, CRLF, true);
  add_attachment("base64, multipart, LF",
                 Attachment{Decoder::MUNPACK, "sheet06.xls", attachment_payload(300, 6)}, LF, true);

  // Names in other cases: the search matches *.plx without regard to case.
  all[3].name = "m04.plx";
  // Index 17 holds message number 18, as numbers start at 1. This works only before make_basket()
  // sorts the list.
  all[17].name = "Mail18.Plx";
  all[40].name = "m41.Plx";

  BasketMessage done = make("D01.PLX", "done before, quoted-printable", plain_qp(77, CRLF));
  done.done_before = true;
  all.push_back(done);
  done = make("D02.PLX", "done before, Internet, LF", internet_plain(78, LF, 900));
  // make() returned a new message with the mark off, so it has to be set again for each of these.
  done.done_before = true;
  all.push_back(done);
  done = make("D03.PLX", "done before, over 20000 bytes", internet_plain(79, LF, 24000));
  done.done_before = true;
  all.push_back(done);
  return all;
}

}  // namespace

// The bare "d" chooses the coding and is not the "-d" with a folder that tests append for a
// download folder. Any other coding adds no argument.
std::vector<std::string> Basket::args() const {
  return coding == CODING_DOSCIM ? std::vector<std::string>{"d"} : std::vector<std::string>{};
}

std::size_t Basket::new_count() const {
  return static_cast<std::size_t>(
      std::count_if(messages.begin(), messages.end(), [](const BasketMessage& m) { return !m.done_before; }));
}

std::size_t Basket::telling_count() const {
  // once must differ from twice to show a double conversion, and from original to show a missing
  // one. Before make_basket() has filled them in, once and twice are both empty and nothing
  // counts.
  return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [](const BasketMessage& m) {
    return !m.done_before && m.once != m.twice && m.once != m.original;
  }));
}

Basket make_basket(Coding coding) {
  Basket basket;
  basket.coding = coding;
  basket.messages = messages();
  // Only the coding is set. The notice for a decoded attachment names the download folder, so a
  // test that uses one has to work out its expected bytes with its own settings.
  Settings settings;
  settings.coding = coding;
  for (BasketMessage& m : basket.messages) {
    const ConvertedMessage once = convert_message(as_bytes(m.original), settings);
    m.once = once.bytes;
    m.console = once.console;
    m.twice = convert_message(as_bytes(m.once), settings).bytes;
  }
  // Byte order puts capitals before small letters: the D names come first, then M01.PLX and on,
  // Mail18.Plx after the numbered M names, and m04.plx and m41.Plx last. The names are all
  // different, so ties cannot arise.
  std::sort(basket.messages.begin(), basket.messages.end(),
            [](const BasketMessage& a, const BasketMessage& b) { return a.name < b.name; });
  basket.bystander_name = "NOTES.TXT";
  basket.bystander = "Not a message: left alone.\r\n";
  return basket;
}

void lay_out(const Basket& basket, const std::string& dir) {
  for (const BasketMessage& m : basket.messages) {
    e2e::write_file(dir + "/" + m.name, m.original);
    // A cleared archive attribute is the done mark, and the file has to exist before it can be
    // cleared.
    if (m.done_before) e2e::clear_archive(dir + "/" + m.name);
  }
  e2e::write_file(dir + "/" + basket.bystander_name, basket.bystander);
}

}  // namespace kestrune::faults
