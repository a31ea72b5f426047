// Writes the sample in-basket of examples/basket/: a handful of message
// files made with the tests' fixture writer, one of each kind Kestrune
// deals with.
//
//   make_basket DIR           writes the files into DIR
//   make_basket --check DIR   exits 1 unless DIR holds exactly these bytes
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/encoders.h"
#include "support/fixture.h"

namespace {

using kestrune::fixture::base64;
using kestrune::fixture::crlf;
using kestrune::fixture::message;
using kestrune::fixture::uuencode;
using kestrune::fixture::Preamble;

// One file of the basket. The name is a string literal and outlives every copy of the struct;
// bytes is the whole file, compared and written by its length.
struct Sample {
  const char* name;
  std::string bytes;
};



// Ends after its last field without the blank line that closes a header, so the callers add "\n"
// before the body. The line starting with a tab continues Received. The times agree: 16:11:48
// +0100 is 15:11:48 UTC, and 10:12:05 -0500 is 17 seconds later.
constexpr std::string_view kInternetHeader =
    "Received: from mail.example.org by arl-img-3.compuserve.com (8.6.10/5.950515)\n"
    "\tid KAA01234; Mon, 3 Feb 1997 10:12:05 -0500\n"
    "Date: Mon, 3 Feb 1997 16:11:48 +0100\n"
    "From: Jane Doe <jane@example.org>\n"
    "Sender: jane@example.org\n"
    "To: Joe Miller <76543.210@compuserve.com>\n"
    "Subject: Greetings from Lyon\n"
    "Message-Id: <199702031511.QAA00321@mail.example.org>\n";

constexpr std::string_view kLetter =
    "Hello Joe,\n"
    "\n"
    "the spring fair opens on Saturday and we would love to see you there.\n"
    "Bring the photos of the new house!\n"
    "\n"
    "Jane\n";

Preamble internet(const char* from, const char* subject) {
  return Preamble{26, {std::string("INTERNET:") + from, "Joe Miller", subject}};
}

// Builds the full list in memory, for writing and checking alike. The text is fixed, with no clock
// or random value, because --check compares byte for byte: after a change here the basket has to
// be written again. Names must differ, or the later sample would overwrite the earlier one and the
// check would then report it.
std::vector<Sample> samples() {
  std::vector<Sample> s;

  // A letter between two CompuServe members: no Internet header to drop.
  s.push_back({"CSERVE.PLX",
               message(Preamble{26, {"CompuServe Mail", "Anna Kowalski", "Club meeting"}},
                       crlf("Dear Joe,\n\nthe club meets again on Tuesday at eight.\n"
                            "Please bring the slides.\n\nAnna\n"))});

  // Internet mail, header and body with LF line ends.
  s.push_back({"INETLF.PLX",
               message(internet("jane@example.org", "Greetings from Lyon"),
                       std::string(kInternetHeader) + "\n" + std::string(kLetter))});

  // The same with CR LF line ends.
  s.push_back({"INETCRLF.PLX",
               message(internet("jane@example.org", "Greetings from Lyon"),
                       crlf(std::string(kInternetHeader) + "\n" + std::string(kLetter)))});

  // Quoted-printable ISO-8859-1 text.
  s.push_back({"QPLATIN.PLX",
               message(internet("pierre.martin@example.fr", "Cafe et crepes"),
                       "Received: from smtp.example.fr by arl-img-3.compuserve.com\n"
                       "Date: Tue, 4 Feb 1997 09:30:00 +0100\n"
                       "Sender: pierre@example.fr\n"
                       "From: Pierre Martin <pierre@example.fr>\n"
                       "To: 76543.210@compuserve.com\n"
                       "Subject: =?ISO-8859-1?Q?Caf=E9?=\n"
                       "MIME-Version: 1.0\n"
                       "Content-Type: text/plain; charset=ISO-8859-1\n"
                       "Content-Transfer-Encoding: quoted-printable\n"
                       "\n"
                       "Cher Joe,\n"
                       "\n"
                       "le caf=E9 de la place a rouvert, et les cr=EApes sont toujours aussi =\n"
                       "bonnes. =C0 bient=F4t, et gr=FC=DFe an Gr=E9goire!\n"
                       "\n"
                       "Pierre\n")});

  // Multipart text with a quoted boundary.
  s.push_back({"MULTI.PLX",
               message(internet("ines@example.es", "Two notes"),
                       "Received: from relay.example.es by arl-img-3.compuserve.com\n"
                       "Sender: ines@example.es\n"
                       "From: Ines Garcia <ines@example.es>\n"
                       "To: 76543.210@compuserve.com\n"
                       "Subject: Two notes\n"
                       "MIME-Version: 1.0\n"
                       "Content-Type: multipart/mixed; boundary=\"=_kestrune_sample_7\"\n"
                       "\n"
                       "This is a multi-part message in MIME format.\n"
                       "\n"
                       "--=_kestrune_sample_7\n"
                       "Content-Type: text/plain; charset=us-ascii\n"
                       "Content-Transfer-Encoding: 7bit\n"
                       "\n"
                       "First note: the train leaves at 9:40.\n"
                       "\n"
                       "--=_kestrune_sample_7\n"
                       "Content-Type: text/plain; charset=us-ascii\n"
                       "\n"
                       "Second note: platform 4, coach 12.\n"
                       "\n"
                       "--=_kestrune_sample_7--\n")});

  // A uuencoded file after a short text.
  std::string report = "SPRING-FAIR-REPORT/LYON/1997\n" + std::string(28, '=') + "\n";
  // Makes the report long enough for many encoded lines: 58 bytes of title and rule, nine lines of
  // 63 and three of 64 give 817 bytes, which at 45 a line is 18 full lines and one of 7.
  for (int i = 1; i <= 12; ++i)
    report += "Line " + std::to_string(i) + " of the spring fair report: stalls, music, weather fine.\n";
  const std::string encoded = uuencode("report.txt", report);
  // Skips the "begin" line, so that first_line is the first line of data, without its line end.
  const std::size_t first = encoded.find('\n') + 1;
  const std::string first_line = encoded.substr(first, encoded.find('\n', first) - first);
  // A full uuencoded line holds 45 bytes: one length character and 60 for the data, 61 in all. The
  // title and rule alone fill it. Stopping here comes before main has opened any file, so the
  // basket stays as it was.
  if (first_line.size() != 61) {
    std::fprintf(stderr, "make_basket: the first uuencoded line would not be recognised\n");
    std::exit(1);
  }
  // The text before the block ends with a line end, as "begin" has to stand at the start of a
  // line.
  s.push_back({"UUATTACH.PLX",
               message(Preamble{26, {"CompuServe Mail", "Anna Kowalski", "Fair report"}},
                       "Joe,\n\nhere is the report as a file.\n\n" + encoded + "\nAnna\n")});

  // A MIME message with a text part and a base64 attachment.
  std::string notes = "Tickets and times for the trip to Lyon\n";
  // Gives seats 41 to 48. With the 39 bytes of the title the notes come to 463 bytes, one more
  // than a multiple of three, so the base64 ends in "==".
  for (int i = 1; i <= 8; ++i)
    notes += "Day " + std::to_string(i) + ": train at 9:40, platform 4, coach 12, seat " +
             std::to_string(40 + i) + ".\n";
  // The boundary is quoted in the header because it contains "=". The line end put after the
  // base64 text makes the closing delimiter start a line of its own.
  s.push_back({"MIME64.PLX",
               message(internet("ines@example.es", "Trip notes"),
                       "Received: from relay.example.es by arl-img-3.compuserve.com\n"
                       "Sender: ines@example.es\n"
                       "From: Ines Garcia <ines@example.es>\n"
                       "Subject: Trip notes\n"
                       "MIME-Version: 1.0\n"
                       "Content-Type: multipart/mixed; boundary=\"=_kestrune_sample_8\"\n"
                       "\n"
                       "--=_kestrune_sample_8\n"
                       "Content-Type: text/plain; charset=us-ascii\n"
                       "\n"
                       "Joe, the notes for the trip are attached.\n"
                       "\n"
                       "--=_kestrune_sample_8\n"
                       "Content-Type: application/octet-stream; name=\"tripnotes.txt\"\n"
                       "Content-Transfer-Encoding: base64\n"
                       "Content-Disposition: attachment; filename=\"tripnotes.txt\"\n"
                       "\n" +
                           base64(notes) + "\n--=_kestrune_sample_8--\n")});
  return s;
}

// Goes on after a difference, so one run names every file that differs. Only the samples' own
// names are opened; other files in the folder do not count.
bool check(const std::string& dir, const std::vector<Sample>& all) {
  bool same = true;
  for (const Sample& s : all) {
    std::ifstream in(dir + "/" + s.name, std::ios::binary);
    // Stream buffer iterators keep white space and line ends as they are. A file that cannot be
    // opened reads as empty and so counts as different, since no sample is empty.
    const std::string have{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (have != s.bytes) {
      std::fprintf(stderr, "%s/%s differs from what make_basket writes\n", dir.c_str(), s.name);
      same = false;
    }
  }
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  const bool checking = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  // Three arguments pass only with --check in the middle. Wrong usage exits with 2, which keeps it
  // apart from the 1 of a difference or a failed write.
  if (argc != 2 && !checking) {
    std::fprintf(stderr, "usage: make_basket [--check] DIR\n");
    return 2;
  }
  // The folder is the last argument in both forms.
  const std::string dir = argv[argc - 1];
  const std::vector<Sample> all = samples();
  if (checking) return check(dir, all) ? 0 : 1;
  for (const Sample& s : all) {
    // Binary mode keeps LF and CR LF as built, the very thing in which INETLF.PLX and INETCRLF.PLX
    // differ.
    std::ofstream out(dir + "/" + s.name, std::ios::binary | std::ios::trunc);
    out.write(s.bytes.data(), static_cast<std::streamsize>(s.bytes.size()));
    // The stream stays failed after an earlier error, so this one test covers opening, writing and
    // flushing. The first failure ends the run, and files already written remain.
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), s.name);
      return 1;
    }
  }
  return 0;
}
