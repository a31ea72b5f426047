// Hostile folders, run after run: users run the program after every
// fetch, from a script or a timer, so each run must leave the folders at a
// point where the next run, with nothing new, changes nothing. Each row of
// the table lays out a folder as a careful user could find it (a message
// the file system will not let be replaced, a folder where entries can be
// made but not removed, a name longer than the file system holds, a file
// dated ahead of the clock) and runs the built program three times with
// the real decoders. The third run must change no byte and make no file in
// either folder (every entry, hidden ones too, by bytes, size, mode and
// modification time), print what the second printed, byte for byte on both
// streams, and exit as the second did; the row then checks what it is
// about. Rows whose first run is cut short (a stop signal, a kill) have it
// done at a fixed moment by a stand-in decoder on PATH, which runs the real
// one and then signals the program.
//
// The chattr flags need root (CAP_LINUX_IMMUTABLE) and a file system that
// keeps them; rows that set them are skipped, saying why, where they cannot
// be set.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"
#include "support/encoders.h"
#include "support/fixture.h"
#include "support/file_flags.h"
#include "support/launcher.h"

namespace kestrune::faults {
namespace {

namespace fs = std::filesystem;
using test_support::APPEND_ONLY_FLAG;
using test_support::change_flags;
using test_support::IMMUTABLE_FLAG;
using test_support::Launch;
using test_support::Outcome;
using test_support::unlock_tree;

// ---- What a run leaves ----

// One entry of a folder as it stands, a link not followed.
struct Entry {
  std::string kind;   // "file", "folder", "link", "other"
  mode_t mode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::string bytes;  // of a file; the target of a link
  friend bool operator==(const Entry&, const Entry&) = default;
};
using Snapshot = std::map<std::string, Entry>;  // by path relative to the folder

Snapshot snapshot_of(const std::string& dir) {
  Snapshot snap;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    Entry e;
    e.mode = st.st_mode & 07777;
    e.size = static_cast<std::uint64_t>(st.st_size);
    e.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
      e.kind = "file";
      e.bytes = e2e::read_file(path);
    } else if (S_ISDIR(st.st_mode)) {
      e.kind = "folder";
    } else if (S_ISLNK(st.st_mode)) {
      e.kind = "link";
      e.bytes = fs::read_symlink(path, ec).string();
    } else {
      e.kind = "other";
    }
    snap[path.substr(dir.size() + 1)] = e;
  }
  return snap;
}

// The differences between two snapshots, one line each: "" when alike.
std::string changes(const Snapshot& before, const Snapshot& after) {
  std::string out;
  for (const auto& [name, e] : before) {
    const auto it = after.find(name);
    if (it == after.end()) out += "  gone: " + name + "\n";
    else if (!(it->second == e))
      out += "  changed: " + name + " (size " + std::to_string(e.size) + " -> " + std::to_string(it->second.size) +
             ", mode " + std::to_string(e.mode) + " -> " + std::to_string(it->second.mode) + ", mtime " +
             std::to_string(e.mtime_ns) + " -> " + std::to_string(it->second.mtime_ns) + ")\n";
  }
  for (const auto& [name, e] : after)
    if (!before.contains(name)) out += "  made: " + name + "\n";
  return out;
}

// Every run with a download folder logs the start of its fetch, as the old
// program did, whatever it then finds: the log is the one file that grows
// on a settled run, by exactly this line.
constexpr std::string_view FETCH_LOG_LINE = "copying files from user download\n";
constexpr std::string_view LOG = "mlog";

// ---- The folders of a row ----

// The in-basket and the download folder of one row, their flags dropped
// before they are removed.
class Folders {
 public:
  Folders() = default;
  ~Folders() {
    unlock_tree(basket.path());
    unlock_tree(download.path());
  }
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;

  e2e::TempDir basket;
  e2e::TempDir download;  // used by the rows that run with -d
  e2e::TempDir tools;     // stand-in decoders of a first run cut short
};

// The three runs of a row; where the first is cut short, a plain run
// after it does what it left, and the next two are the second and third.
struct Runs {
  Outcome first, second, third;
  Outcome after_cut;  // the run after a first run cut short
  Snapshot basket_before;  // as laid out
  Snapshot basket_after_first;
};

using fixture::payload;

// A name of 300 bytes: longer than any file system holds (255 on ext4).
const std::string LONG_NAME = std::string(296, 'n') + ".pdf";
// The name it is stored under: cut to 200 bytes, its extension kept.
const std::string LONG_NAME_STORED = std::string(196, 'n') + ".pdf";

std::string base64_message(std::string_view file_name, std::string_view data) {
  return fixture::internet_message(
      "From: jane@example.org\nSender: jane@example.org\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"XYZ\"\n\n"
      "--XYZ\nContent-Type: text/plain\n\nThe report is attached.\n"
      "--XYZ\nContent-Type: application/pdf; name=\"" + std::string(file_name) + "\"\n"
      "Content-Transfer-Encoding: base64\n"
      "Content-Disposition: attachment; filename=\"" + std::string(file_name) + "\"\n\n" +
      fixture::base64(data) + "--XYZ--\n");
}

std::string uu_message(std::string_view file_name, std::string_view data) {
  return fixture::plain_message("Here is the file:\n" + fixture::uuencode(file_name, data));
}

std::string quoted_printable_message() {
  return fixture::internet_message(
      "From: jane@example.org\nSender: jane@example.org\nMIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=iso-8859-1\n"
      "Content-Transfer-Encoding: quoted-printable\n\n"
      "Caf=E9 at noon; the code is =3D41.\n");
}

std::string frame(std::string_view middle) {
  return std::string(e2e::kOpening) + std::string(e2e::kTitle) + std::string(middle) + std::string(e2e::kFinish);
}

// The console of a refused run: the opening and the title, nothing more.
std::string refused_console() { return std::string(e2e::kOpening) + std::string(e2e::kTitle); }

void lock(const std::string& path, int flag) { ASSERT_EQ(change_flags(path, flag, 0), "") << path; }

// One hostile folder.
struct Row {
  std::string_view name;
  bool needs_chattr = false;
  bool with_download = false;
  // Lays out the folders before the first run.
  std::function<void(const Folders&)> lay_out;
  // The exit code of the second and third runs: 0, 2 for a refused
  // folder, 3 for what a run cannot do however often it tries.
  int settled_exit = 0;
  // What the row is about, checked after the runs.
  std::function<void(const Folders&, const Runs&)> check;
  // A fault for the first run (a stop signal, a kill), for rows where the
  // first run is cut short; runs 2 and 3 are always plain.
  std::function<void(const Folders&, Launch&)> first_run_fault = nullptr;
};

// ---- Stand-in decoders ----

// The real munpack, as PATH finds it.
std::string real_munpack() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/munpack";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "munpack";
}

// A munpack in f.tools that runs the real one, then, from its call number
// `call` on (1: the first), sends the program (its parent) signal; the
// first run gets PATH with it first.
void stand_in_munpack(const Folders& f, Launch& launch, int call, std::string_view signal) {
  const std::string calls = f.tools / "calls";
  e2e::write_file(f.tools / "munpack",
                  "#!/bin/sh\n\"" + real_munpack() + "\" \"$@\"\nstatus=$?\necho >> '" + calls + "'\n"
                  "if [ \"$(wc -l < '" + calls + "')\" -ge " + std::to_string(call) + " ]; then kill -" +
                      std::string(signal) + " $PPID; fi\nexit $status\n");
  ASSERT_EQ(chmod((f.tools / "munpack").c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  launch.path = f.tools.path() + ":" + (path ? path : "/usr/bin:/bin");
}

// The visible entries of a snapshot's top level: what a search offers.
std::vector<std::string> visible_names(const Snapshot& snap) {
  std::vector<std::string> names;
  for (const auto& [name, e] : snap)
    if (name.find('/') == std::string::npos && !name.starts_with('.')) names.push_back(name);
  return names;
}

// A message that cannot be replaced is seen before its attachment is
// decoded: it stays as it came, no decoder runs, nothing is stored or
// logged, and every run says so in one line and exits 3.
void expect_left_unreplaceable(const Folders& f, const Runs& r, const std::string& message_bytes,
                               std::string_view why) {
  const std::string line = "kestrune: A.PLX left as it was: cannot replace it with its converted text: " +
                           std::string(why) + "\n";
  EXPECT_EQ(r.first.err, line);
  EXPECT_EQ(r.first.exit_code, 3);
  EXPECT_EQ(r.second.out, r.first.out);
  EXPECT_EQ(e2e::read_file(f.basket / "A.PLX"), message_bytes);
  EXPECT_EQ(changes(r.basket_before, r.basket_after_first), "");
}

// A folder where files can be made but not renamed or removed is refused
// before anything is touched.
void expect_refused(const Runs& r, const std::string& line) {
  for (const Outcome* o : {&r.first, &r.second}) {
    EXPECT_EQ(o->exit_code, 2);
    EXPECT_EQ(o->out, refused_console());
    EXPECT_EQ(o->err, line);
  }
  EXPECT_EQ(changes(r.basket_before, r.basket_after_first), "");
}

// The attachment came out whole under its stored name on the first run.
void expect_stored(const Folders& f, const Runs& r, const std::string& stored, const std::string& data) {
  EXPECT_EQ(r.first.exit_code, 0);
  EXPECT_EQ(r.first.err, "");
  EXPECT_EQ(r.second.out, frame(""));
  ASSERT_TRUE(e2e::exists(f.basket / stored));
  EXPECT_EQ(e2e::read_file(f.basket / stored), data);
  EXPECT_FALSE(e2e::archive_set(f.basket / "A.PLX"));
}

const std::string ATTACHMENT = payload(3000, 19);
const std::string OTHER_ATTACHMENT = payload(2000, 23);

// Three characters of a base64 line, then the end: a group of four left
// open, which munpack warns of ("Premature EOF") and exits 0.
std::string base64_cut_inside_a_group() {
  const std::string whole = base64_message("report.pdf", ATTACHMENT);
  return whole.substr(0, whole.find('\n', whole.size() / 2) + 4) + "\n";
}

// The first part of a split message: munpack keeps it for the parts to
// come, in a folder of its own, and stores no file.
std::string first_part_of_two() {
  return fixture::internet_message(
      "From: jane@example.org\nSender: jane@example.org\nMIME-Version: 1.0\n"
      "Content-Type: message/partial; id=\"part-19@example.org\"; number=1; total=2\n\n"
      "Content-Type: application/pdf; name=\"report.pdf\"\n"
      "Content-Transfer-Encoding: base64\n\n" + fixture::base64(ATTACHMENT.substr(0, 1500)));
}

// A uuencoded file cut after eleven of its data lines: uudecode's "Short
// file", exit status 2.
std::string uuencode_cut_short() {
  const std::string whole = uu_message("photo.gif", ATTACHMENT);
  std::size_t cut = whole.find("begin");
  for (int lines = 0; lines < 11; ++lines) cut = whole.find('\n', cut) + 1;
  return whole.substr(0, cut);
}

// A message whose own bytes fail to decode is told, counted and recorded
// by the first run; later runs run no decoder on it, make and log nothing,
// and tell it in one note, exit 0.
void expect_left_as_it_came(const Folders& f, const Runs& r, const std::string& message_bytes,
                            const std::string& reason) {
  EXPECT_EQ(r.first.err, "kestrune: A.PLX left as it was: " + reason + "\n");
  EXPECT_EQ(r.first.exit_code, 3);
  EXPECT_EQ(r.second.err, "kestrune: A.PLX left as it came: its attachment could not be decoded (" + reason + ")\n");
  EXPECT_EQ(r.second.out, frame(""));
  EXPECT_EQ(e2e::read_file(f.basket / "A.PLX"), message_bytes);
  EXPECT_TRUE(e2e::archive_set(f.basket / "A.PLX"));
  EXPECT_EQ(visible_names(r.basket_after_first), (std::vector<std::string>{"A.PLX", "kestrune.mm", "mlog"}));
}

// Every attachment is stored once, whatever the first run was cut short
// by, and its message is done.
void expect_each_stored_once(const Folders& f, const std::map<std::string, std::string>& stored) {
  for (const auto& [name, data] : stored) {
    ASSERT_TRUE(e2e::exists(f.basket / name)) << name;
    EXPECT_EQ(e2e::read_file(f.basket / name), data) << name;
    EXPECT_FALSE(e2e::exists(f.basket / (name + ".1"))) << name;
  }
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {.name = "ImmutableMessageWithAnAttachment",
       .needs_chattr = true,
       .lay_out =
           [](const Folders& f) {
             e2e::write_file(f.basket / "A.PLX", base64_message("report.pdf", ATTACHMENT));
             lock(f.basket / "A.PLX", IMMUTABLE_FLAG);
           },
       .settled_exit = 3,
       .check =
           [](const Folders& f, const Runs& r) {
             expect_left_unreplaceable(f, r, base64_message("report.pdf", ATTACHMENT), "it is immutable (chattr +i)");
           }},
      {.name = "AppendOnlyMessageWithAnAttachment",
       .needs_chattr = true,
       .lay_out =
           [](const Folders& f) {
             e2e::write_file(f.basket / "A.PLX", uu_message("report.bin", ATTACHMENT));
             lock(f.basket / "A.PLX", APPEND_ONLY_FLAG);
           },
       .settled_exit = 3,
       .check =
           [](const Folders& f, const Runs& r) {
             expect_left_unreplaceable(f, r, uu_message("report.bin", ATTACHMENT), "it is append-only (chattr +a)");
           }},
      {.name = "AppendOnlyInBasket",
       .needs_chattr = true,
       .lay_out =
           [](const Folders& f) {
             e2e::write_file(f.basket / "A.PLX", quoted_printable_message());
             lock(f.basket.path(), APPEND_ONLY_FLAG);
           },
       .settled_exit = 2,
       .check =
           [](const Folders&, const Runs& r) {
             expect_refused(r, "kestrune: cannot keep the done-mark of messages here (it is append-only (chattr +a): "
                               "files can be made in it but not renamed or removed); nothing was converted\n");
           }},
      {.name = "AppendOnlyDownloadFolder",
       .needs_chattr = true,
       .with_download = true,
       .lay_out =
           [](const Folders& f) {
             e2e::write_file(f.basket / "A.PLX", quoted_printable_message());
             e2e::write_file(f.download / "NONAME.001", uu_message("pic.bin", ATTACHMENT));
             lock(f.download.path(), APPEND_ONLY_FLAG);
           },
       .settled_exit = 2,
       .check =
           [](const Folders& f, const Runs& r) {
             expect_refused(r, "kestrune: cannot use the download folder " + f.download.path() +
                                   " (it is append-only (chattr +a): files can be made in it but not renamed or "
                                   "removed); nothing was converted\n");
           }},
      {.name = "Base64AttachmentNamedWith300Bytes",
       .lay_out = [](const Folders& f) { e2e::write_file(f.basket / "A.PLX", base64_message(LONG_NAME, ATTACHMENT)); },
       .check = [](const Folders& f, const Runs& r) { expect_stored(f, r, LONG_NAME_STORED, ATTACHMENT); }},
      {.name = "UuencodedAttachmentNamedWith300Bytes",
       .lay_out = [](const Folders& f) { e2e::write_file(f.basket / "A.PLX", uu_message(LONG_NAME, ATTACHMENT)); },
       .check = [](const Folders& f, const Runs& r) { expect_stored(f, r, LONG_NAME_STORED, ATTACHMENT); }},
      {.name = "FileDatedADayAheadWithADownloadFolder",
       .with_download = true,
       .lay_out =
           [](const Folders& f) {
             e2e::write_file(f.basket / "NOTES.TXT", "unpacked from an archive made on a fast clock\n");
             timespec ahead[2];
             clock_gettime(CLOCK_REALTIME, &ahead[0]);
             ahead[0].tv_sec += 24 * 60 * 60;
             ahead[1] = ahead[0];
             ASSERT_EQ(utimensat(AT_FDCWD, (f.basket / "NOTES.TXT").c_str(), ahead, AT_SYMLINK_NOFOLLOW), 0);
           },
       .check =
           [](const Folders& f, const Runs& r) {
             EXPECT_EQ(r.first.exit_code, 0);
             EXPECT_EQ(r.first.err, "");
             EXPECT_EQ(r.first.out, frame(""));
             EXPECT_FALSE(e2e::exists(f.basket / "NOTES.TXT"));
             EXPECT_EQ(e2e::read_file(f.download / "NOTES.TXT"), "unpacked from an archive made on a fast clock\n");
           }},
      {.name = "Base64CutInsideAGroup",
       .lay_out = [](const Folders& f) { e2e::write_file(f.basket / "A.PLX", base64_cut_inside_a_group()); },
       .check =
           [](const Folders& f, const Runs& r) {
             expect_left_as_it_came(f, r, base64_cut_inside_a_group(), "munpack warning: Premature EOF");
           }},
      {.name = "Base64FromWhichMunpackStoresNothing",
       .lay_out = [](const Folders& f) { e2e::write_file(f.basket / "A.PLX", first_part_of_two()); },
       .check =
           [](const Folders& f, const Runs& r) {
             expect_left_as_it_came(f, r, first_part_of_two(), "munpack stored no file");
           }},
      {.name = "UuencodeCutShort",
       .lay_out = [](const Folders& f) { e2e::write_file(f.basket / "A.PLX", uuencode_cut_short()); },
       .check =
           [](const Folders& f, const Runs& r) {
             expect_left_as_it_came(f, r, uuencode_cut_short(),
                                    "uudecode failed with exit status 2: kestrune.mm: Short file");
           }},
      // The stop signal comes as munpack has made its file: what it made
      // is dropped, and the message stays new.
      {.name = "StopSignalRightAfterADecodedFileIsStored",
       .lay_out = [](const Folders& f) { e2e::write_file(f.basket / "A.PLX", base64_message("report.pdf", ATTACHMENT)); },
       .check =
           [](const Folders& f, const Runs& r) {
             EXPECT_EQ(r.first.exit_code, 128 + SIGTERM);
             EXPECT_EQ(r.first.err, "kestrune: run stopped by SIGTERM: what is not done yet is left for the next run\n");
             EXPECT_EQ(visible_names(r.basket_after_first), (std::vector<std::string>{"A.PLX", "kestrune.mm", "mlog"}));
             EXPECT_EQ(r.after_cut.err, "");
             EXPECT_EQ(r.after_cut.exit_code, 0);
             EXPECT_EQ(r.second.err, "");
             EXPECT_EQ(r.second.out, frame(""));
             expect_each_stored_once(f, {{"report.pdf", ATTACHMENT}});
             EXPECT_FALSE(e2e::archive_set(f.basket / "A.PLX"));
           },
       .first_run_fault = [](const Folders& f, Launch& l) { stand_in_munpack(f, l, 1, "TERM"); }},
      // The kill comes as the second message's decoder ends: the first
      // message's attachment, decoded but not yet in place, waits in its
      // decoder's private folder, which the next run's start removes.
      {.name = "KillBeforeTheRenames",
       .lay_out =
           [](const Folders& f) {
             e2e::write_file(f.basket / "A.PLX", base64_message("report.pdf", ATTACHMENT));
             e2e::write_file(f.basket / "B.PLX", base64_message("budget.pdf", OTHER_ATTACHMENT));
           },
       .check =
           [](const Folders& f, const Runs& r) {
             EXPECT_TRUE(r.first.killed);
             EXPECT_EQ(visible_names(r.basket_after_first),
                       (std::vector<std::string>{"A.PLX", "B.PLX", "kestrune.mm", "mlog"}));
             EXPECT_EQ(r.after_cut.err, "");
             EXPECT_EQ(r.after_cut.exit_code, 0);
             EXPECT_EQ(r.second.out, frame(""));
             expect_each_stored_once(f, {{"report.pdf", ATTACHMENT}, {"budget.pdf", OTHER_ATTACHMENT}});
             EXPECT_FALSE(e2e::archive_set(f.basket / "A.PLX"));
             EXPECT_FALSE(e2e::archive_set(f.basket / "B.PLX"));
             for (const auto& [name, e] : snapshot_of(f.basket.path()))
               EXPECT_FALSE(name.starts_with(".kestrune-")) << name;
           },
       .first_run_fault = [](const Folders& f, Launch& l) { stand_in_munpack(f, l, 2, "KILL"); }},
  };
  return table;
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class HostileFolder : public ::testing::TestWithParam<Row> {};

TEST_P(HostileFolder, RunsUntilNothingChanges) {
  const Row& row = GetParam();
  if (row.needs_chattr) {
    if (const std::string& why = test_support::why_no_file_flags(); !why.empty()) GTEST_SKIP() << why;
  }
  Folders f;
  row.lay_out(f);
  if (::testing::Test::HasFatalFailure()) return;
  Launch plain;
  if (row.with_download) plain.args = {"-d" + f.download.path()};
  Launch first = plain;
  if (row.first_run_fault) row.first_run_fault(f, first);
  if (::testing::Test::HasFatalFailure()) return;

  Runs r;
  r.basket_before = snapshot_of(f.basket.path());
  r.first = test_support::launch(f.basket.path(), first);
  r.basket_after_first = snapshot_of(f.basket.path());
  if (row.first_run_fault) r.after_cut = test_support::launch(f.basket.path(), plain);
  r.second = test_support::launch(f.basket.path(), plain);
  const Snapshot basket2 = snapshot_of(f.basket.path());
  const Snapshot download2 = snapshot_of(f.download.path());
  r.third = test_support::launch(f.basket.path(), plain);
  Snapshot basket3 = snapshot_of(f.basket.path());
  const Snapshot download3 = snapshot_of(f.download.path());

  EXPECT_EQ(r.second.exit_code, row.settled_exit) << r.second.err;
  EXPECT_EQ(r.third.exit_code, r.second.exit_code);
  EXPECT_EQ(r.third.out, r.second.out);
  EXPECT_EQ(r.third.err, r.second.err);
  // A run that got as far as the fetch added its line to the log; that,
  // and nothing else, may differ.
  const bool fetched = row.with_download && row.settled_exit != 2;
  if (fetched) {
    ASSERT_TRUE(basket2.contains(std::string(LOG)) && basket3.contains(std::string(LOG)));
    EXPECT_EQ(basket3[std::string(LOG)].bytes, basket2.at(std::string(LOG)).bytes + std::string(FETCH_LOG_LINE));
    basket3[std::string(LOG)] = basket2.at(std::string(LOG));
  }
  EXPECT_EQ(changes(basket2, basket3), "") << "in the in-basket";
  EXPECT_EQ(changes(download2, download3), "") << "in the download folder";
  row.check(f, r);
}

INSTANTIATE_TEST_SUITE_P(Converge, HostileFolder, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A run that converted everything, each kind of message at once (plain,
// quoted-printable, base64 and uuencoded attachments, the store of
// originals made by it), leaves a folder that the next run does not touch:
// no file made, none written, no date moved, the store included.
TEST(SettledAtOnce, TheRunAfterAWholeConversionChangesNothing) {
  Folders f;
  e2e::write_file(f.basket / "A.PLX", fixture::plain_message("A letter.\r\n"));
  e2e::write_file(f.basket / "B.PLX", quoted_printable_message());
  e2e::write_file(f.basket / "C.PLX", base64_message("report.pdf", ATTACHMENT));
  e2e::write_file(f.basket / "D.PLX", uu_message("budget.pdf", OTHER_ATTACHMENT));
  const Launch plain;
  ASSERT_EQ(test_support::launch(f.basket.path(), plain).exit_code, 0);
  const Snapshot first = snapshot_of(f.basket.path());
  ASSERT_TRUE(first.contains(".kestrune.originals"));
  const Outcome second = test_support::launch(f.basket.path(), plain);
  EXPECT_EQ(second.out, frame(""));
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(changes(first, snapshot_of(f.basket.path())), "");
}

// A message left as it came stays so for --status and --dry-run: each
// tells it, with the reason the failing run gave, and writes nothing.
TEST(LeftAsItCame, IsToldByStatusAndTheDryRunWhichWriteNothing) {
  e2e::TempDir dir;
  const std::string message = base64_cut_inside_a_group();
  e2e::write_file(dir / "A.PLX", message);
  ASSERT_EQ(e2e::run_kestrune(dir.path()).exit_code, 3);
  const Snapshot before = snapshot_of(dir.path());
  const std::string why = "its attachment could not be decoded (munpack warning: Premature EOF)";

  const e2e::RunResult status = e2e::run_kestrune(dir.path(), {"--status"});
  EXPECT_EQ(status.out, "A.PLX: left as it came: " + why +
                            "\n1 messages: 0 new, 0 done, 0 waiting, 1 left as they came\n"
                            "store of originals: 0 files, 0 bytes\n");
  EXPECT_EQ(status.err, "");
  EXPECT_EQ(status.exit_code, 0);

  const e2e::RunResult dry = e2e::run_kestrune(dir.path(), {"--dry-run"});
  EXPECT_EQ(dry.out, "A.PLX: would be left as it came: " + why + "\n");
  EXPECT_EQ(dry.err, "");
  EXPECT_EQ(dry.exit_code, 0);

  EXPECT_EQ(snapshot_of(dir.path()), before);
  EXPECT_EQ(e2e::read_file(dir / "A.PLX"), message);
}

}  // namespace
}  // namespace kestrune::faults
