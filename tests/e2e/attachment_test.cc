// The life of a message with an attachment, run after run, with the real
// decoders: converted once and marked done only when its attachment is out
// whole; nothing decoded, fetched or moved takes the place of a file.
//
// Every scenario runs the program several times in a row and checks, after
// each run, the console and standard error byte for byte and every file of
// the folders (names and bytes, the log among them).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "platform/env.h"
#include "convert/block_loop.h"
#include "support/encoders.h"
#include "support/fixture.h"
#include "support/marks_on_disk.h"

namespace kestrune::e2e {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Every file of dir with its bytes; a folder in it shows as "NAME/".
// The names of dir as the user sees them: the done-marks' index and the
// store of originals left out.
std::vector<std::string> user_names_in(const std::string& dir) {
  std::vector<std::string> names = names_in(dir);
  std::erase(names, ".kestrune.index");
  std::erase(names, ".kestrune.originals");
  return names;
}

// The folder's files as the user sees them: the done-marks' index and the
// store of originals left out.
Files files_of(const std::string& dir) {
  Files files;
  for (const std::string& n : names_in(dir))
    if (n != ".kestrune.index" && n != ".kestrune.originals") files[n] = fs::is_directory(dir + "/" + n) ? std::string("NAME/") : read_file(dir + "/" + n);
  return files;
}

std::string frame(std::string_view middle) {
  return std::string(kOpening) + std::string(kTitle) + std::string(middle) + std::string(kFinish);
}

using fixture::payload;

ConvertedMessage converted(std::string_view message, std::string_view download_dir = "") {
  Settings settings;
  settings.download_dir = std::string(download_dir);
  return convert_message(fixture::as_bytes(message), settings);
}

// The console of one message's conversion, its unpack pass included.
std::string converting_console(std::string_view name, std::string_view message, std::string_view download_dir = "") {
  const ConvertedMessage c = converted(message, download_dir);
  std::string out = converting(name) + c.console;
  if (c.state.body_coding == BC_UUENCODE) out += "\n\nOpening " + std::string(name) + " for unpacking  UUENCODE ";
  if (c.state.body_coding == BC_BASE64) out += "\n\nOpening " + std::string(name) + " for unpacking  MIME BASE64";
  return out;
}

std::string unpack_log(std::string_view name, bool base64) {
  return ".\nOpening " + std::string(name) + " for unpacking\n" + (base64 ? "MIME BASE64\n" : "UUENCODE\n");
}

// The attachment text the unpack pass hands to the decoder.
std::string unpack_text(const std::string& message, bool base64) {
  return message.substr(message.find(base64 ? "Content" : "begin"));
}

std::string uu_message(std::string_view name, std::string_view data, std::string_view mode = "644") {
  std::string uu = fixture::uuencode(name, data);
  uu.replace(uu.find("644"), 3, mode);
  return fixture::plain_message("Here is the file:\n" + uu);
}

std::string base64_message(std::string_view type_name, std::string_view file_name, std::string_view data) {
  return fixture::internet_message(
      "From: jane@example.org\nSender: jane@example.org\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"XYZ\"\n\n"
      "--XYZ\nContent-Type: application/pdf; name=\"" + std::string(type_name) + "\"\n"
      "Content-Transfer-Encoding: base64\n"
      "Content-Disposition: attachment; filename=\"" + std::string(file_name) + "\"\n\n" +
      fixture::base64(data) + "--XYZ--\n");
}

bool waiting(const std::string& path) { return marks_on_disk::waiting(path); }

mode_t mode_of(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Every line these scenarios put on standard error tells of something the
// run left undone, so a run ends with exit code 3 exactly when it printed one.
void expect_exit(const RunResult& r, const std::string& context) {
  EXPECT_EQ(r.exit_code, r.err.empty() ? 0 : 3) << context;
}

// ---- Converted once ----

// A message that names an attachment it does not carry is converted once
// and waits; later runs only look for the file, and mark the message done
// once it is there.
TEST(NamedAttachmentAbsent, IsConvertedOnceAndMarkedWhenTheFileArrives) {
  TempDir dir;
  // Quoted-printable: a second conversion would turn "=3D41" into "A".
  const std::string a = fixture::internet_message(
      "From: jane@example.org\nSender: jane@example.org\nMIME-Version: 1.0\n"
      "Content-Type: application/zip; name=\"report.zip\"\n"
      "Content-Transfer-Encoding: quoted-printable\n\n"
      "Caf=E9 and cr=E8me; the code is =3D41.\nThe report comes by separate mail.\n");
  // A text line that merely looks like a begin line names an attachment.
  const std::string b = fixture::plain_message("Hello,\nBegin 2 weeks ago we met at the fair.\nJoe\n");
  write_file(dir / "A.PLX", a);
  write_file(dir / "B.PLX", b);
  const ConvertedMessage ca = converted(a), cb = converted(b);
  ASSERT_EQ(ca.state.attach_name.view(), "report.zip");
  const std::string b_name(cb.state.attach_name.view());
  ASSERT_EQ(b_name, "weeks ago we met at the fair.");
  const std::string report = payload(300, 1);

  struct Step {
    const char* what;
    bool put_report;
    std::string out;
    bool a_done;
  };
  const Step steps[] = {
      {"first run converts both", false, frame(converting_console("A.PLX", a) + converting_console("B.PLX", b)),
       false},
      {"second run only looks", false,
       frame("\nA.PLX: waiting for report.zip\nB.PLX: waiting for " + b_name), false},
      {"third run only looks", false, frame("\nA.PLX: waiting for report.zip\nB.PLX: waiting for " + b_name),
       false},
      {"the report arrives", true, frame("\nA.PLX: report.zip has arrived\nB.PLX: waiting for " + b_name), true},
      {"a run after that", false, frame("\nB.PLX: waiting for " + b_name), true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.put_report) write_file(dir / "report.zip", report);
    const RunResult r = run_kestrune(dir.path());
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    Files expected = {{"A.PLX", ca.bytes}, {"B.PLX", cb.bytes}};
    if (s.put_report || s.a_done) expected["report.zip"] = report;
    EXPECT_EQ(files_of(dir.path()), expected);
    EXPECT_EQ(archive_set(dir / "A.PLX"), !s.a_done);
    EXPECT_EQ(waiting(dir / "A.PLX"), !s.a_done);
    EXPECT_TRUE(waiting(dir / "B.PLX"));
  }

  // Written to by the user, the message is new again and converted anew.
  const std::string b2 = fixture::plain_message("A new letter under the old name.\n");
  write_file(dir / "B.PLX", b2);
  const RunResult r = run_kestrune(dir.path());
  EXPECT_EQ(r.out, frame(converting_console("B.PLX", b2)));
  EXPECT_EQ(read_file(dir / "B.PLX"), converted(b2).bytes);
  EXPECT_FALSE(archive_set(dir / "B.PLX"));
}

// The attachment comes later through the download folder: the fetch of one
// run decodes it and its move carries it off; the next run finds it there.
TEST(NamedAttachmentAbsent, AnAttachmentThatCameThroughTheDownloadFolderCounts) {
  TempDir dir, dl;
  const std::string dl_arg = "-d" + dl.path();
  const std::string c = fixture::internet_message(
      "From: jane@example.org\nSender: jane@example.org\nMIME-Version: 1.0\n"
      "Content-Type: application/pdf; name=\"notes.pdf\"\n\nThe notes follow.\n");
  write_file(dir / "C.PLX", c);
  const ConvertedMessage cc = converted(c, dl.path());
  const std::string notes = payload(1000, 2);
  const std::string fetch_log = "copying files from user download\n";

  RunResult r = run_kestrune(dir.path(), {dl_arg});
  EXPECT_EQ(r.out, frame(converting_console("C.PLX", c, dl.path())));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(files_of(dir.path()), (Files{{"C.PLX", cc.bytes}, {"mlog", fetch_log}}));
  EXPECT_EQ(files_of(dl.path()), Files{});
  EXPECT_TRUE(waiting(dir / "C.PLX"));

  const std::string download = fixture::uuencode("notes.pdf", notes);
  write_file(dl / "NONAME.001", download);
  r = run_kestrune(dir.path(), {dl_arg});
  EXPECT_EQ(r.out, frame("\nC.PLX: waiting for notes.pdf"));
  EXPECT_EQ(r.err, "");
  const std::string log2 = fetch_log + fetch_log + "uuencoded file NONAME.001 processed by UUDECODE\n" +
                           "copying notes.pdf to " + dl.path() + "\n";
  EXPECT_EQ(files_of(dir.path()), (Files{{"C.PLX", cc.bytes}, {"mlog", log2}}));
  EXPECT_EQ(files_of(dl.path()), (Files{{"NONAME.001", download}, {"notes.pdf", notes}}));
  EXPECT_TRUE(waiting(dir / "C.PLX"));

  for (int k = 3; k <= 4; ++k) {
    SCOPED_TRACE("run " + std::to_string(k));
    r = run_kestrune(dir.path(), {dl_arg});
    EXPECT_EQ(r.out, frame(k == 3 ? "\nC.PLX: notes.pdf has arrived" : ""));
    EXPECT_EQ(r.err, "");
    const std::string log = log2 + fetch_log + (k == 4 ? fetch_log : "");
    EXPECT_EQ(files_of(dir.path()), (Files{{"C.PLX", cc.bytes}, {"mlog", log}}));
    EXPECT_EQ(files_of(dl.path()), (Files{{"NONAME.001", download}, {"notes.pdf", notes}}));
    EXPECT_FALSE(archive_set(dir / "C.PLX"));
  }
}

// ---- Decoded attachments count whatever their size and name ----

struct OddName {
  const char* what;
  std::string message;
  std::string stored;  // the file the decoder made
  std::string bytes;   // its bytes
  bool base64;
  mode_t mode;                    // the stored file's mode
  std::string munpack_said = {};  // munpack's line in the log
};

void PrintTo(const OddName& c, std::ostream* os) { *os << c.what; }

std::vector<OddName> odd_names() {
  // Two full data lines at least, or the conversion sees no attachment.
  const std::string small = payload(150, 3), data = payload(400, 4);
  const std::string long_uu = std::string(85, 'u') + ".txt";
  const std::string long_b64 = std::string(85, 'x') + ".pdf";
  std::string trailing = uu_message("photo.gif", data);
  trailing.replace(trailing.find("photo.gif\n"), 10, "photo.gif \n");
  return {
      {"under 200 bytes", uu_message("tiny.txt", small), "tiny.txt", small, false, 0644},
      {"begin line with a trailing blank", trailing, "photo.gif", data, false, 0644},
      {"an @ in the name", uu_message("me@home.txt", data), "me@home.txt", data, false, 0644},
      {"uuencoded name over 79 bytes", uu_message(long_uu, data), long_uu, data, false, 0644},
      // Not even its owner may read it, unless root.
      {"mode 0000", uu_message("locked.bin", data, "0000"), "locked.bin", data, false, 0},
      {"base64 name over 79 bytes", base64_message(long_b64, long_b64, data), long_b64, data, true, 0600,
       long_b64 + " (application/pdf)\n"},
      {"Content-Type name differs from the filename", base64_message("a.pdf", "b.pdf", data), "b.pdf", data, true,
       0600, "b.pdf (application/pdf)\n"},
      {"a backslash in the base64 name", base64_message("C:\\DOCS\\plan.txt", "C:\\DOCS\\plan.txt", data),
       "C:DOCSplan.txt", data, true, 0600, "C:DOCSplan.txt (application/pdf)\n"},
  };
}

class DecodedAttachment : public ::testing::TestWithParam<OddName> {};

TEST_P(DecodedAttachment, CountsAsArrivedOnceAndIsNeverDecodedAgain) {
  const OddName& c = GetParam();
  TempDir dir;
  write_file(dir / "A.PLX", c.message);
  const std::string log = unpack_log("A.PLX", c.base64) + c.munpack_said;
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE("run " + std::to_string(k));
    const RunResult r = run_kestrune(dir.path());
    EXPECT_EQ(r.out, frame(k == 1 ? converting_console("A.PLX", c.message) : ""));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(mode_of(dir / c.stored), c.mode);
    // Readable for the look at its bytes, then as it was.
    fs::permissions(dir / c.stored, fs::perms::owner_read, fs::perm_options::add);
    const Files files = files_of(dir.path());
    fs::permissions(dir / c.stored, static_cast<fs::perms>(c.mode), fs::perm_options::replace);
    EXPECT_EQ(files, (Files{{"A.PLX", converted(c.message).bytes},
                                           {"kestrune.mm", unpack_text(c.message, c.base64)},
                                           {"mlog", log},
                                           {c.stored, c.bytes}}));
    EXPECT_FALSE(archive_set(dir / "A.PLX"));
  }
}

INSTANTIATE_TEST_SUITE_P(OddNames, DecodedAttachment, ::testing::ValuesIn(odd_names()),
                         [](const ::testing::TestParamInfo<OddName>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// ---- Failed or partial decodes ----

// Links to the installed decoders but the one left out, for a PATH.
class DecoderBin {
 public:
  explicit DecoderBin(const char* left_out) {
    for (const char* program : {"uudecode", "munpack"}) {
      if (std::string(program) == left_out) continue;
      std::stringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "");
      for (std::string d; std::getline(dirs, d, ':');) {
        if (access((d + "/" + program).c_str(), X_OK) != 0) continue;
        fs::create_symlink(d + "/" + program, bin_ / program);
        break;
      }
    }
  }
  std::string path() const { return bin_.path(); }

 private:
  TempDir bin_;
};

struct FailedDecode {
  const char* what;
  std::string message;
  bool base64;
  const char* left_out;     // decoder missing from PATH, or ""
  std::string reason;       // after "kestrune: A.PLX left as it was: "
  std::string decoder_log;  // what the decoder put in the log
  // The failure lies in the message's own bytes: it is recorded, and later
  // runs pass the message over with a note, exit 0.
  bool in_content = false;
};

void PrintTo(const FailedDecode& c, std::ostream* os) { *os << c.what; }

std::vector<FailedDecode> failed_decodes() {
  const std::string uu = uu_message("photo.gif", payload(1350, 5));  // 30 data lines
  std::size_t third = uu.find("begin");
  for (int lines = 0; lines < 11; ++lines) third = uu.find('\n', third) + 1;
  const std::string b64 = base64_message("report.pdf", "report.pdf", payload(3000, 6));
  // Three characters of a line, then the end: a group of four left open.
  const std::string b64_cut = b64.substr(0, b64.find('\n', b64.size() / 2) + 4) + "\n";
  return {
      {"uuencoded file cut after a third", uu.substr(0, third), false, "",
       "uudecode failed with exit status 2: kestrune.mm: Short file",
       "uudecode fatal error:\nkestrune.mm: Short file\n", true},
      {"base64 body cut in the middle", b64_cut, true, "", "munpack warning: Premature EOF",
       "report.pdf (application/pdf)\nmunpack: warning: Premature EOF\n", true},
      {"uudecode missing", uu, false, "uudecode", "uudecode not found (install the package sharutils)", ""},
      {"munpack missing", b64, true, "munpack", "munpack not found (install the package mpack)", ""},
  };
}

class FailedDecodeRuns : public ::testing::TestWithParam<FailedDecode> {};

// The message stays as it came and new, run after run; an older file of
// the attachment's name does not count for it. A failure from outside the
// message (a decoder missing) is tried and told again on every run; one
// in its own bytes is told, counted and recorded by the first run, and
// later runs pass the message over with one note and exit 0.
TEST_P(FailedDecodeRuns, LeaveTheMessageAsItCameAndNew) {
  const FailedDecode& c = GetParam();
  TempDir dir;
  DecoderBin bin(c.left_out);
  write_file(dir / "A.PLX", c.message);
  const std::string older = payload(5000, 7);
  const std::string older_name = c.base64 ? "report.pdf" : "photo.gif";
  write_file(dir / older_name, older);
  clear_archive(dir / older_name);  // a file kept from long ago
  std::string log;
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE("run " + std::to_string(k));
    RunOptions options;
    options.path = bin.path();
    const RunResult r = run_kestrune(dir.path(), {}, options);
    if (c.in_content && k > 1) {
      EXPECT_EQ(r.out, frame(""));
      EXPECT_EQ(r.err, "kestrune: A.PLX left as it came: its attachment could not be decoded (" + c.reason + ")\n");
      EXPECT_EQ(r.exit_code, 0) << c.what;
    } else {
      EXPECT_EQ(r.out, frame(converting_console("A.PLX", c.message)));
      EXPECT_EQ(r.err, "kestrune: A.PLX left as it was: " + c.reason + "\n");
      expect_exit(r, c.what);
      log += unpack_log("A.PLX", c.base64) + c.decoder_log;
    }
    EXPECT_EQ(files_of(dir.path()), (Files{{"A.PLX", c.message},
                                           {"kestrune.mm", unpack_text(c.message, c.base64)},
                                           {"mlog", log},
                                           {older_name, older}}));
    EXPECT_TRUE(archive_set(dir / "A.PLX"));
    EXPECT_FALSE(waiting(dir / "A.PLX"));
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedDecodeRuns, ::testing::ValuesIn(failed_decodes()),
                         [](const ::testing::TestParamInfo<FailedDecode>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// ---- The fetch, the move and the files already there ----

// Phase 2 decodes and deletes only what it fetched: neither the user's own
// noname.doc nor an attachment decoded under a noname name.
TEST(Fetch, DecodesAndDeletesOnlyTheCopiesItFetched) {
  TempDir dir, dl;
  const std::string dl_arg = "-d" + dl.path();
  const std::string own = fixture::uuencode("inner.txt", payload(300, 8));  // holds "begin" too
  write_file(dir / "noname.doc", own);
  clear_archive(dir / "noname.doc");
  const std::string attachment = payload(500, 9);
  const std::string a = uu_message("noname.txt", attachment);
  write_file(dir / "A.PLX", a);
  const std::string fetched = payload(600, 10);
  const std::string download = fixture::uuencode("fetched.bin", fetched);
  write_file(dl / "noname.doc", download);

  const ConvertedMessage ca = converted(a, dl.path());
  const std::string log1 = unpack_log("A.PLX", false) + "copying files from user download\n" +
                           "uuencoded file noname.doc.1 processed by UUDECODE\n" + "copying fetched.bin to " +
                           dl.path() + "\n" + "copying noname.txt to " + dl.path() + "\n";
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE("run " + std::to_string(k));
    const RunResult r = run_kestrune(dir.path(), {dl_arg});
    EXPECT_EQ(r.out, frame(k == 1 ? converting_console("A.PLX", a, dl.path()) : ""));
    EXPECT_EQ(r.err, "");
    // The attachment moved to the download folder is a new noname.* there:
    // the next run fetches it like any download, and munpack finds nothing
    // in it; its copy goes, the moved file stays.
    std::string log = log1;
    if (k >= 2) log += "copying files from user download\nDid not find anything to unpack from noname.txt\n";
    if (k >= 3) log += "copying files from user download\n";
    EXPECT_EQ(files_of(dir.path()), (Files{{"A.PLX", ca.bytes},
                                           {"kestrune.mm", unpack_text(a, false)},
                                           {"mlog", log},
                                           {"noname.doc", own}}));
    EXPECT_EQ(files_of(dl.path()),
              (Files{{"fetched.bin", fetched}, {"noname.doc", download}, {"noname.txt", attachment}}));
    EXPECT_FALSE(archive_set(dir / "A.PLX"));
  }
}

// Two attachments of one name, and a file of that name in the download
// folder already: none replaces another; a moved file keeps its mode.
TEST(Move, NothingIsReplacedAndEveryFileKeepsItsMode) {
  TempDir dir, dl;
  const std::string dl_arg = "-d" + dl.path();
  const std::string first = payload(400, 11), second = payload(500, 12), tool = payload(300, 13);
  const std::string old = payload(250, 14), report = payload(700, 15);
  const std::string a = uu_message("photo.gif", first, "600");
  const std::string b = uu_message("photo.gif", second, "644");
  const std::string c = uu_message("tool.sh", tool, "755");
  const std::string d = base64_message("report.pdf", "report.pdf", report);  // munpack stores 0600
  write_file(dir / "A.PLX", a);
  write_file(dir / "B.PLX", b);
  write_file(dir / "C.PLX", c);
  write_file(dir / "D.PLX", d);
  write_file(dl / "photo.gif", old);

  const RunResult r = run_kestrune(dir.path(), {dl_arg});
  EXPECT_EQ(r.out, frame(converting_console("A.PLX", a, dl.path()) + converting_console("B.PLX", b, dl.path()) +
                         converting_console("C.PLX", c, dl.path()) + converting_console("D.PLX", d, dl.path())));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(files_of(dl.path()), (Files{{"photo.gif", old},
                                        {"photo.gif.1", first},
                                        {"photo.gif.1.1", second},
                                        {"report.pdf", report},
                                        {"tool.sh", tool}}));
  EXPECT_EQ(mode_of(dl / "photo.gif.1"), 0600u);
  EXPECT_EQ(mode_of(dl / "photo.gif.1.1"), 0644u);
  EXPECT_EQ(mode_of(dl / "tool.sh"), 0755u);
  EXPECT_EQ(mode_of(dl / "report.pdf"), 0600u);
  for (const char* m : {"A.PLX", "B.PLX", "C.PLX", "D.PLX"}) EXPECT_FALSE(archive_set(dir / m)) << m;
  EXPECT_EQ(user_names_in(dir.path()),
            (std::vector<std::string>{"A.PLX", "B.PLX", "C.PLX", "D.PLX", "kestrune.mm", "mlog"}));
}

// With the program kept in the in-basket, as on DOS: an attachment of its
// name neither replaces it nor is it moved away.
TEST(ProgramInTheFolder, IsNeverReplacedNorMoved) {
  TempDir dir, dl;
  const std::string program = read_file(KESTRUNE_BINARY);
  write_file(dir / "kestrune", program);
  fs::permissions(dir / "kestrune", fs::perms::owner_all);
  const std::string mail = payload(400, 16);
  const std::string a = uu_message("kestrune", mail, "755");
  write_file(dir / "A.PLX", a);
  RunOptions options;
  options.binary = dir / "kestrune";
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE("run " + std::to_string(k));
    const RunResult r = run_kestrune(dir.path(), {"-d" + dl.path()}, options);
    EXPECT_EQ(r.out, frame(k == 1 ? converting_console("A.PLX", a, dl.path()) : ""));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "kestrune"), program);
    EXPECT_EQ(files_of(dl.path()), (Files{{"kestrune.1", mail}}));
    EXPECT_EQ(user_names_in(dir.path()), (std::vector<std::string>{"A.PLX", "kestrune", "kestrune.mm", "mlog"}));
  }
}

}  // namespace
}  // namespace kestrune::e2e
