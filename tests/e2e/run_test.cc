// The program as a user runs it: the console, the exit code, and what
// happens to the files of the folder it runs in.
#include <sys/mount.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/fixture.h"

namespace kestrune::e2e {
namespace {

using fixture::plain_message;

// Plain CompuServe text: no byte in it that the conversion acts on, so it
// comes back unchanged.
constexpr std::string_view kPlainText =
    "Dear Jane,\r\nyour parcel has arrived; we keep it for you.\r\nRegards, Joe\r\n";

std::string frame(std::string_view middle) {
  return std::string(kOpening) + std::string(kTitle) + std::string(middle) + std::string(kFinish);
}

std::string plain_converting(std::string_view name) {
  return converting(name) + fixture::echo_of(fixture::plain_preamble());
}

// A plain message of exactly n bytes.
std::string plain_message_of(std::size_t n) {
  // n must be at least the length of an empty plain message, or the preamble itself is cut. The
  // filler line has 40 bytes, so the loop overshoots by at most 39 and resize takes the excess
  // off, in mid-line if need be.
  std::string m = plain_message("");
  while (m.size() < n) m += "All is well here, and we think of you.\r\n";
  m.resize(n);
  return m;
}

// The leftover is deleted even when there is no message. The exact list of names also shows that a
// run with nothing to convert creates no index and no store of originals.
TEST(EmptyFolder, PrintsOnlyTheFrameAndDeletesALeftoverTmpFile) {
  TempDir dir;
  write_file(dir / "kestrune.tmp", "left by an earlier run");
  write_file(dir / "NOTES.TXT", "not a message");
  const RunResult r = run_kestrune(dir.path());
  EXPECT_EQ(r.out, frame(""));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"NOTES.TXT"}));
  EXPECT_EQ(read_file(dir / "NOTES.TXT"), "not a message");
}

class HelpRequest : public ::testing::TestWithParam<std::vector<std::string>> {};

// kestrune.tmp is the telltale: an ordinary run deletes it, so finding it here means help was
// answered without any clean-up. The inode shows that A.PLX was not replaced by an equal copy.
TEST_P(HelpRequest, PrintsUsageBeforeTheTitleExitsOneAndTouchesNothing) {
  TempDir dir;
  const std::string message = plain_message(kPlainText);
  write_file(dir / "A.PLX", message);
  write_file(dir / "kestrune.tmp", "left by an earlier run");
  const ino_t inode = inode_of(dir / "A.PLX");
  const RunResult r = run_kestrune(dir.path(), GetParam());
  EXPECT_EQ(r.out, std::string(kOpening) + std::string(kUsage) + std::string(kOptions) + std::string(kTitle));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"A.PLX", "kestrune.tmp"}));
  EXPECT_EQ(read_file(dir / "A.PLX"), message);
  EXPECT_EQ(inode_of(dir / "A.PLX"), inode);
  EXPECT_TRUE(archive_set(dir / "A.PLX"));
  EXPECT_EQ(read_file(dir / "kestrune.tmp"), "left by an earlier run");
}

// "?" stands alone, then between other words, then as the start of a longer word: "?please" asks
// for help too.
INSTANTIATE_TEST_SUITE_P(Arguments, HelpRequest,
                         ::testing::Values(std::vector<std::string>{"?"},
                                           std::vector<std::string>{"d", "?", "-d/tmp"},
                                           std::vector<std::string>{"w", "?please"}));

// Names go by byte value: "A" is 65, "C" 67 and "b" 98, so b.plx comes last, where an order blind
// to case would put it second. The extension counts in capitals, small letters or a mix.
TEST(MessageCycle, ConvertsEveryNewMessageInNameOrderAndMarksItDone) {
  TempDir dir;
  const std::string a = plain_message(kPlainText);
  const std::string c = plain_message("Second letter.\r\n");
  const std::string lower = plain_message("Third letter.\r\n");
  write_file(dir / "A.PLX", a);
  write_file(dir / "C.Plx", c);
  write_file(dir / "b.plx", lower);
  write_file(dir / "NOTES.TXT", "not a message");
  const RunResult r = run_kestrune(dir.path());
  EXPECT_EQ(r.out, frame(plain_converting("A.PLX") + plain_converting("C.Plx") + plain_converting("b.plx")));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(dir / "A.PLX"), a);
  EXPECT_EQ(read_file(dir / "C.Plx"), c);
  EXPECT_EQ(read_file(dir / "b.plx"), lower);
  EXPECT_FALSE(archive_set(dir / "A.PLX"));
  EXPECT_FALSE(archive_set(dir / "C.Plx"));
  EXPECT_FALSE(archive_set(dir / "b.plx"));
  EXPECT_TRUE(archive_set(dir / "NOTES.TXT"));
  // No kestrune.tmp, no copy of it, nothing else left behind but the
  // folder index of the done-marks.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".kestrune.index", ".kestrune.originals", "A.PLX", "C.Plx", "NOTES.TXT", "b.plx"}));
}

TEST(MessageCycle, SecondRunPassesAMarkedMessageOver) {
  TempDir dir;
  write_file(dir / "A.PLX", plain_message(kPlainText));
  ASSERT_EQ(run_kestrune(dir.path()).exit_code, 0);
  const std::string after_first = read_file(dir / "A.PLX");
  // Taken after the first run, which may put a new file in place of the old one.
  const ino_t inode = inode_of(dir / "A.PLX");
  const RunResult r = run_kestrune(dir.path());
  EXPECT_EQ(r.out, frame(""));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(dir / "A.PLX"), after_first);
  EXPECT_EQ(inode_of(dir / "A.PLX"), inode);
  EXPECT_FALSE(archive_set(dir / "A.PLX"));
}

TEST(MessageCycle, AMessageWhoseArchiveAttributeIsClearIsNotOpened) {
  TempDir dir;
  const std::string done = plain_message("Read long ago.\r\n");
  write_file(dir / "A.PLX", done);
  clear_archive(dir / "A.PLX");
  const ino_t inode = inode_of(dir / "A.PLX");
  // B.PLX is the control: its conversion shows that the run did its work and passed A.PLX over by
  // choice.
  write_file(dir / "B.PLX", plain_message(kPlainText));
  const RunResult r = run_kestrune(dir.path());
  EXPECT_EQ(r.out, frame(plain_converting("B.PLX")));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(dir / "A.PLX"), done);
  EXPECT_EQ(inode_of(dir / "A.PLX"), inode);
  EXPECT_FALSE(archive_set(dir / "A.PLX"));
  EXPECT_FALSE(archive_set(dir / "B.PLX"));
}

TEST(MessageCycle, AMessageWrittenAfterItsMarkIsNewAgain) {
  TempDir dir;
  write_file(dir / "A.PLX", plain_message(kPlainText));
  ASSERT_EQ(run_kestrune(dir.path()).exit_code, 0);
  const std::string changed = plain_message("A new letter under the old name.\r\n");
  // write_file truncates the existing file, so an attribute set on it stays in place; the new
  // bytes have to make the old mark void.
  write_file(dir / "A.PLX", changed);
  const RunResult r = run_kestrune(dir.path());
  EXPECT_EQ(r.out, frame(plain_converting("A.PLX")));
  EXPECT_EQ(read_file(dir / "A.PLX"), changed);
  EXPECT_FALSE(archive_set(dir / "A.PLX"));
}

TEST(MessageCycle, BlockSizesDecideThePadding) {
  // Bytes carried from a full block into the next are counted twice, so a
  // message that comes through unchanged grows by one blank per carried
  // byte: 500 for each full block.
  struct Case {
    std::size_t length;
    std::size_t blanks;
  };
  // A block holds 10000 bytes: 9999 fill none and get no blank, 35000 fill three and get 3 * 500 =
  // 1500, the last 5000 adding nothing. The empty file stands for the lower end: it is converted,
  // gains nothing and is marked done.
  for (const Case& c : {Case{0, 0}, Case{9999, 0}, Case{10000, 500}, Case{20000, 1000}, Case{35000, 1500}}) {
    SCOPED_TRACE(c.length);
    TempDir dir;
    const std::string message = c.length == 0 ? "" : plain_message_of(c.length);
    write_file(dir / "A.PLX", message);
    const RunResult r = run_kestrune(dir.path());
    EXPECT_EQ(r.out, frame(c.length == 0 ? converting("A.PLX") : plain_converting("A.PLX")));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "A.PLX"), message + std::string(c.blanks, ' '));
    EXPECT_FALSE(archive_set(dir / "A.PLX"));
  }
}

// Going past RLIMIT_FSIZE raises SIGXFSZ, which by default kills the process; the exit code 3, in
// place of 128 plus a signal, shows that the program carried on. A fault in one message must not
// end the run, so the short C.PLX is last in name order.
TEST(FileSizeLimit, MessagesWhoseTmpFileCannotBeWrittenKeepTheirBytesAndStayNew) {
  // Under a 16 KiB file-size limit kestrune.tmp cannot take a 30000-byte
  // message; a short message after them still goes through.
  TempDir dir;
  const std::string a = plain_message_of(30000);
  const std::string b = plain_message_of(20000);
  const std::string c = plain_message(kPlainText);
  write_file(dir / "A.PLX", a);
  write_file(dir / "B.PLX", b);
  write_file(dir / "C.PLX", c);
  const RunResult r = run_kestrune(dir.path(), {}, RunOptions{16384, {}, {}});
  // The opening line and the echo are printed even though the write fails, so the two failed
  // messages look converted on standard output; standard error and the exit code tell them apart.
  EXPECT_EQ(r.out, frame(plain_converting("A.PLX") + plain_converting("B.PLX") + plain_converting("C.PLX")));
  EXPECT_EQ(r.err,
            "kestrune: A.PLX left as it was: cannot write its converted text: File too large\n"
            "kestrune: B.PLX left as it was: cannot write its converted text: File too large\n");
  EXPECT_EQ(r.exit_code, 3);  // messages left undone
  EXPECT_EQ(read_file(dir / "A.PLX"), a);
  EXPECT_EQ(read_file(dir / "B.PLX"), b);
  EXPECT_TRUE(archive_set(dir / "A.PLX"));
  EXPECT_TRUE(archive_set(dir / "B.PLX"));
  EXPECT_EQ(read_file(dir / "C.PLX"), c);
  EXPECT_FALSE(archive_set(dir / "C.PLX"));
  // The list holds no kestrune.tmp, although two writes to it failed.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".kestrune.index", ".kestrune.originals", "A.PLX", "B.PLX", "C.PLX"}));
}

// A folder on ramfs, which keeps no user extended attributes, mounted in a
// mount namespace of this test process alone: the folder index alone
// keeps the done-marks.
class FolderWithoutAttributes : public ::testing::Test {
 protected:
  // Making the whole tree private keeps the ramfs mount from spreading outside. The program is
  // started as a child process and inherits the namespace, so it sees the ramfs too. Without the
  // right to do this the tests are skipped.
  void SetUp() override {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "cannot make a mount namespace: " << std::strerror(errno);
    if (mount("kestrune-test", dir_.path().c_str(), "ramfs", 0, nullptr) != 0)
      GTEST_SKIP() << "cannot mount ramfs: " << std::strerror(errno);
    // GoogleTest calls TearDown after a skip in SetUp as well; the flag keeps it from unmounting a
    // folder that was never mounted.
    mounted_ = true;
  }
  void TearDown() override {
    // Must run before dir_ is destroyed, since a mount point cannot be removed. The fixture's
    // members outlive TearDown.
    if (mounted_) umount(dir_.path().c_str());
  }
  TempDir dir_;
  bool mounted_ = false;
};

// A second process has to find the mark again, so it must have been written to .kestrune.index and
// read back.
TEST_F(FolderWithoutAttributes, ConvertsOnceAndStaysDone) {
  write_file(dir_ / "A.PLX", plain_message(kPlainText));
  write_file(dir_ / "kestrune.tmp", "left by an earlier run");
  const RunResult first = run_kestrune(dir_.path());
  EXPECT_EQ(first.out, frame(plain_converting("A.PLX")));
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.exit_code, 0);
  const std::string converted = read_file(dir_ / "A.PLX");
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{".kestrune.index", ".kestrune.originals", "A.PLX"}));
  const RunResult second = run_kestrune(dir_.path());
  EXPECT_EQ(second.out, frame(""));
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(read_file(dir_ / "A.PLX"), converted);
  EXPECT_FALSE(archive_set(dir_ / "A.PLX"));
}

std::string uudecode_text(std::string_view text);

// ramfs keeps no count of its room: the decoders still run there.
TEST_F(FolderWithoutAttributes, AnAttachmentIsDecodedThereAndTheMessageStaysDone) {
  const std::string message = read_file(std::string(KESTRUNE_SOURCE_DIR) + "/examples/basket/UUATTACH.PLX");
  write_file(dir_ / "UUATTACH.PLX", message);
  const RunResult first = run_kestrune(dir_.path());
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(read_file(dir_ / "report.txt"), uudecode_text(message));
  EXPECT_FALSE(archive_set(dir_ / "UUATTACH.PLX"));
  const RunResult second = run_kestrune(dir_.path());
  EXPECT_EQ(second.out, frame(""));
  EXPECT_EQ(second.exit_code, 0);
}

// Decodes the uuencoded file that follows the first "begin " line of text:
// each line gives its byte count in its first character, then four
// characters per three bytes.
std::string uudecode_text(std::string_view text) {
  // Maps a character to its six bits: "!" (33) gives 1, "M" (77) gives 45. The mask lets both the
  // blank (32) and the backquote (96) stand for 0.
  auto val = [](char c) { return static_cast<unsigned>(c - 32) & 63; };
  // The inner find stops at the line feed before begin, the outer one at the end of that line, so
  // at is the start of the first data line. The text must hold a begin line.
  std::size_t at = text.find('\n', text.find("\nbegin ") + 1) + 1;
  std::string out;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const unsigned n = val(line[0]);
    // A count of 0 closes the data; the end line after it is not read.
    if (n == 0) break;
    std::string bytes;
    // Takes whole groups of four; a carriage return left at the end of the line makes none.
    for (std::size_t k = 1; k + 4 <= line.size(); k += 4) {
      // Four times six bits make three bytes, highest first. "0V%T" gives 16, 54, 5 and 52, so v
      // is 0x436174, which the inner loop writes as "Cat".
      const unsigned v = val(line[k]) << 18 | val(line[k + 1]) << 12 | val(line[k + 2]) << 6 | val(line[k + 3]);
      for (int j = 2; j >= 0; --j) bytes.push_back(static_cast<char>((v >> (8 * j)) & 0xff));
    }
    // The last group may be padded: a line with count 1 still holds four characters and yields
    // three bytes, of which two are cut.
    bytes.resize(n);
    out += bytes;
  }
  return out;
}

TEST(SampleBasket, EveryMessageIsConvertedAndTheAttachmentComesOut) {
  TempDir dir;
  const std::string basket = std::string(KESTRUNE_SOURCE_DIR) + "/examples/basket";
  const std::vector<std::string> messages = names_in(basket);
  // Pins the set of samples: one added or renamed stops the test here, before the long expected
  // text could mislead.
  ASSERT_EQ(messages, (std::vector<std::string>{"CSERVE.PLX", "INETCRLF.PLX", "INETLF.PLX", "MIME64.PLX",
                                                "MULTI.PLX", "QPLATIN.PLX", "UUATTACH.PLX"}));
  for (const std::string& m : messages) write_file(dir / m, read_file(basket + "/" + m));
  const RunResult r = run_kestrune(dir.path());
  // Each message opens with its line and an echo of three lines; MIME64.PLX and UUATTACH.PLX,
  // whose attachments are unpacked, add an Opening line with the kind of coding. MULTI.PLX gets
  // none.
  EXPECT_EQ(r.out, frame(converting("CSERVE.PLX") + "\n   CompuServe Mail\n   Anna Kowalski\n   Club meeting" +
                         converting("INETCRLF.PLX") +
                         "\n   INTERNET:jane@example.org\n   Joe Miller\n   Greetings from Lyon" +
                         converting("INETLF.PLX") +
                         "\n   INTERNET:jane@example.org\n   Joe Miller\n   Greetings from Lyon" +
                         converting("MIME64.PLX") + "\n   INTERNET:ines@example.es\n   Joe Miller\n   Trip notes" +
                         "\n\nOpening MIME64.PLX for unpacking  MIME BASE64" +
                         converting("MULTI.PLX") + "\n   INTERNET:ines@example.es\n   Joe Miller\n   Two notes" +
                         converting("QPLATIN.PLX") +
                         "\n   INTERNET:pierre.martin@example.fr\n   Joe Miller\n   Cafe et crepes" +
                         converting("UUATTACH.PLX") + "\n   CompuServe Mail\n   Anna Kowalski\n   Fair report" +
                         "\n\nOpening UUATTACH.PLX for unpacking  UUENCODE "));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  for (const std::string& m : messages) EXPECT_FALSE(archive_set(dir / m)) << m;
  EXPECT_EQ(read_file(dir / "CSERVE.PLX"), read_file(basket + "/CSERVE.PLX"));  // nothing to change
  const std::string report = uudecode_text(read_file(basket + "/UUATTACH.PLX"));
  // Guards the comparison below: a decoder that returned nothing would otherwise agree with an
  // empty report.txt.
  ASSERT_GE(report.size(), 200u);
  EXPECT_EQ(read_file(dir / "report.txt"), report);
  // The base64 part as the sample writer made it.
  std::string notes = "Tickets and times for the trip to Lyon\n";
  for (int i = 1; i <= 8; ++i)
    notes += "Day " + std::to_string(i) + ": train at 9:40, platform 4, coach 12, seat " +
             std::to_string(40 + i) + ".\n";
  EXPECT_EQ(read_file(dir / "tripnotes.txt"), notes);
  // munpack keeps the text before the part as NAME.desc.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{".kestrune.index", ".kestrune.originals", "CSERVE.PLX", "INETCRLF.PLX", "INETLF.PLX", "MIME64.PLX", "MULTI.PLX",
                                      "QPLATIN.PLX", "UUATTACH.PLX", "kestrune.mm", "mlog", "report.txt",
                                      "tripnotes.desc", "tripnotes.txt"}));
}

TEST(WithDownloadFolder, TheTmpFileIsNotCarriedToTheDownloadFolder) {
  TempDir dir;
  TempDir dl;
  write_file(dir / "UUATTACH.PLX",
             read_file(std::string(KESTRUNE_SOURCE_DIR) + "/examples/basket/UUATTACH.PLX"));
  const RunResult r = run_kestrune(dir.path(), {"-d" + dl.path()});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  // The decoded file alone moves; kestrune.mm and mlog stay with the message, as the next list
  // shows.
  EXPECT_EQ(names_in(dl.path()), std::vector<std::string>{"report.txt"});
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".kestrune.index", ".kestrune.originals", "UUATTACH.PLX", "kestrune.mm", "mlog"}));
  EXPECT_FALSE(archive_set(dir / "UUATTACH.PLX"));
}

}  // namespace
}  // namespace kestrune::e2e
