// The program at the prompt: the words a Linux user types to learn about
// it, what its exit code tells a script, its lines on standard error, and
// the download folder checked before anything is touched.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/fixture.h"

namespace kestrune::e2e {
namespace {

constexpr std::string_view kLetter = "Dear Jane,\r\nyour parcel has arrived.\r\nRegards, Joe\r\n";
constexpr std::string_view kLeftover = "left by an earlier run";
// Help puts the usage before the title and stops there, so kFinish is not part of it.
const std::string kHelpText = std::string(kOpening) + std::string(kUsage) + std::string(kOptions) + std::string(kTitle);

std::string sample(std::string_view name) {
  return read_file(std::string(KESTRUNE_SOURCE_DIR) + "/examples/basket/" + std::string(name));
}

std::string frame(std::string_view middle) {
  return std::string(kOpening) + std::string(kTitle) + std::string(middle) + std::string(kFinish);
}

std::string plain_converting(std::string_view name) {
  return converting(name) + fixture::echo_of(fixture::plain_preamble());
}

// A folder as a user's in-basket holds it, and what it held, to tell that a
// run touched nothing in it.
class Basket {
 public:
  // The leftover kestrune.tmp is the tripwire: an ordinary run deletes it, so its survival shows
  // that no clean-up took place. The snapshot is taken after all three writes, since names_in has
  // to see the finished folder.
  Basket() {
    write_file(dir_ / "A.PLX", fixture::plain_message(kLetter));
    write_file(dir_ / "UUATTACH.PLX", sample("UUATTACH.PLX"));
    write_file(dir_ / "kestrune.tmp", kLeftover);
    for (const std::string& n : names_in(dir_.path())) before_.push_back({n, read_file(dir_ / n), inode_of(dir_ / n)});
  }
  const TempDir& dir() const { return dir_; }

  // The count catches added files, the loop lost or changed ones. Equal bytes alone would not
  // reveal a file replaced by an identical copy, so the inode is compared as well.
  void expect_untouched() const {
    EXPECT_EQ(names_in(dir_.path()).size(), before_.size());
    for (const File& f : before_) {
      SCOPED_TRACE(f.name);
      ASSERT_TRUE(exists(dir_ / f.name));
      EXPECT_EQ(read_file(dir_ / f.name), f.bytes);
      EXPECT_EQ(inode_of(dir_ / f.name), f.inode);
      EXPECT_TRUE(archive_set(dir_ / f.name));
    }
  }

 private:
  struct File {
    std::string name, bytes;
    ino_t inode;
  };
  TempDir dir_;
  std::vector<File> before_;
};

// ---- Help, version and refused words: nothing is touched ----

struct WordCase {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int exit_code;
};

// The table also fixes which word wins. An unknown option beats help ("? d --dryrun" gives 2),
// help beats --version and --dry-run ("--version -h" gives 1), and "-d/nowhere -V" prints the
// version with 0, so a missing download folder does not stop it.
TEST(WordsThatTouchNothing, EachPrintsItsTextAndLeavesTheFolderAsItWas) {
  const std::string refused = "kestrune: unknown option --dryrun (kestrune --help shows the usage); nothing was touched\n";
  // The commands beside the run touch nothing either (nothing to restore
  // here for --undo).
  const std::string dry_run =
      "A.PLX: would be converted in WINCIM coding, no Internet header\n"
      "UUATTACH.PLX: would be converted in WINCIM coding, no Internet header, its attachment report.txt decoded by "
      "uudecode\n";
  const std::string status =
      "A.PLX: new\nUUATTACH.PLX: new\n2 messages: 2 new, 0 done, 0 waiting\nstore of originals: 0 files, 0 bytes\n";
  // Exit codes in this table: 0 for an answer given, 1 for the help text, 2 for a refused command
  // line, 3 for names that --undo could not restore.
  const WordCase cases[] = {
      {{"?"}, kHelpText, "", 1},
      {{"--help"}, kHelpText, "", 1},
      {{"-h"}, kHelpText, "", 1},
      {{"d", "--help", "-d/nowhere"}, kHelpText, "", 1},
      {{"--version"}, "kestrune 1.6\n", "", 0},
      {{"-V"}, "kestrune 1.6\n", "", 0},
      {{"-d/nowhere", "-V"}, "kestrune 1.6\n", "", 0},
      {{"--version", "-h"}, kHelpText, "", 1},
      {{"--dryrun"}, "", refused, 2},
      {{"?", "d", "--dryrun"}, "", refused, 2},
      {{"--dry-run"}, dry_run, "", 0},
      {{"--status"}, status, "", 0},
      {{"?", "--dry-run"}, kHelpText, "", 1},
      {{"--undo"}, "", "kestrune: --undo needs the names of the messages to restore (kestrune --help shows the usage); nothing was touched\n", 2},
      {{"--status", "--dry-run"}, "", "kestrune: --status and --dry-run cannot be given together (kestrune --help shows the usage); nothing was touched\n", 2},
      {{"--undo", "A.PLX", "d"}, "", "kestrune: A.PLX not restored: it was never converted\nkestrune: d not restored: not the name of a message file (*.PLX) of this folder\n", 3},
      {{"--"}, "", "kestrune: unknown option -- (kestrune --help shows the usage); nothing was touched\n", 2},
      {{"--HELP"}, "", "kestrune: unknown option --HELP (kestrune --help shows the usage); nothing was touched\n", 2},
  };
  for (const WordCase& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += " " + a;
    SCOPED_TRACE("kestrune" + label);
    const Basket basket;
    const RunResult r = run_kestrune(basket.dir().path(), c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, c.exit_code);
    basket.expect_untouched();
  }
}

// ---- Exit codes from real faults ----

struct ExitCase {
  const char* what;
  std::string message;         // the one message of the folder, A.PLX
  bool decoders_on_path;
  std::string err;
  int exit_code;
};

// Exit code 3 means a message was left as it was because of a fault; a message waiting for an
// attachment that comes later leaves 0. The same sample gives 0 with the decoder on PATH and 3
// without it.
TEST(ExitCode, TellsWhetherTheRunLeftSomethingUndone) {
  const std::string waiting = fixture::internet_message(
      "Sender: ines@example.es\nContent-Type: text/plain; name=\"notes.txt\"\n\nThe notes follow in a later mail.\n");
  // The sample's uuencoded attachment cut after its begin line and three
  // data lines: recognised, but uudecode stops with "Short file".
  const std::string uu = sample("UUATTACH.PLX");
  // Adding 1 steps over the line feed to the b of begin. Each pass then moves cut past one line
  // end: the first past the begin line, the other three past data lines, so the cut text ends with
  // a whole line and has no end line.
  std::size_t cut = uu.find("\nbegin ") + 1;
  for (int lines = 0; lines < 4; ++lines) cut = uu.find('\n', cut) + 1;
  const std::string cut_uu = uu.substr(0, cut);
  const ExitCase cases[] = {
      {"everything done", sample("UUATTACH.PLX"), true, "", 0},
      {"waiting for its attachment is no error", waiting, true, "", 0},
      {"decoder missing", sample("UUATTACH.PLX"), false,
       "kestrune: A.PLX left as it was: uudecode not found (install the package sharutils)\n", 3},
      {"decoder failed on a cut attachment", cut_uu, true,
       "kestrune: A.PLX left as it was: uudecode failed with exit status 2: kestrune.mm: Short file\n", 3},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TempDir dl;
    TempDir empty_bin;
    write_file(dir / "A.PLX", c.message);
    RunOptions options;
    // The search path becomes a folder that stays empty, so no decoder can be found there,
    // whatever the machine has installed.
    if (!c.decoders_on_path) options.path = empty_bin.path();
    const RunResult r = run_kestrune(dir.path(), {"-d" + dl.path()}, options);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, c.exit_code);
  }
}

// ---- Lines on standard error ----

struct PassedOverCase {
  const char* name;
  void (*make)(const std::string& path);
  const char* err;
};

// LINK.PLX points at a real message and GONE.PLX at nothing, yet both get the same line: the link
// itself decides, not its target. A.PLX beside them must still be converted, exactly once, and the
// exit code stays 0.
TEST(PassedOver, AMessageNameWithoutARegularFileIsNamedOnceAndIsNoFailure) {
  const PassedOverCase cases[] = {
      {"LINK.PLX", [](const std::string& p) { std::filesystem::create_symlink("A.PLX", p); },
       "kestrune: LINK.PLX passed over: a symbolic link, which is never followed\n"},
      {"GONE.PLX", [](const std::string& p) { std::filesystem::create_symlink("nowhere", p); },
       "kestrune: GONE.PLX passed over: a symbolic link, which is never followed\n"},
      {"FOLDER.PLX", [](const std::string& p) { std::filesystem::create_directory(p); },
       "kestrune: FOLDER.PLX passed over: a folder, not a message file\n"},
      {"PIPE.PLX", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "kestrune: PIPE.PLX passed over: not a regular file (a named pipe or a device)\n"},
      // A line feed, a tab and a terminal escape in the name: still one line,
      // and nothing reaches the terminal as a control byte.
      {"A\nB\t\x1b[2J\x7f.PLX", [](const std::string& p) { std::filesystem::create_symlink("A.PLX", p); },
       "kestrune: A\\nB\\t\\x1b[2J\\x7f.PLX passed over: a symbolic link, which is never followed\n"},
  };
  for (const PassedOverCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "A.PLX", fixture::plain_message(kLetter));
    c.make(dir / c.name);
    const RunResult r = run_kestrune(dir.path());
    EXPECT_EQ(r.out, frame(plain_converting("A.PLX")));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(archive_set(dir / "A.PLX"));
  }
}

// Runs the program in dir with standard output and standard error on one
// pseudo-terminal, in raw mode so that its bytes come through as written,
// and returns what the terminal showed.
std::string run_on_terminal(const std::string& dir) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  // Giving back this text makes the caller's comparison fail with the reason in view.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pseudo-terminal";
  const std::string slave_name = ptsname(master);
  const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  termios mode;
  if (slave < 0 || tcgetattr(slave, &mode) != 0) return "no pseudo-terminal";
  // Without raw mode the terminal would turn each "\n" into "\r\n". It is set before the fork so
  // that it holds for the first byte written.
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);
  char program[] = "kestrune";
  char* argv[] = {program, nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    // The child leaves with _exit so that it does not run the exit handlers or flush the buffers
    // copied from the test process.
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(slave, 1) < 0 || dup2(slave, 2) < 0) _exit(126);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(KESTRUNE_BINARY, argv);
    _exit(127);
  }
  // Must come before the read loop: while this process holds the slave open, the master never
  // reports the end and the loop would hang.
  close(slave);
  std::string shown;
  char buf[4096];
  // Reading goes on until the program is gone, and waitpid comes after it. Waiting first could
  // block forever, as a program that fills the terminal's buffer stops until someone reads. An
  // interrupted read (EINTR) is tried again.
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      shown.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;  // EIO: the program has closed the terminal
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return shown;
}

// Both streams share the terminal, so the expected text also fixes their order: the output so far
// must have been written out before the line appears. The extra "\n" ends the unfinished line on
// the terminal; the piped run must not have it in either stream.
TEST(PassedOver, OnATerminalTheLineStartsOnAFreshLineAndStandardOutputKeepsItsBytes) {
  TempDir dir;
  write_file(dir / "A.PLX", fixture::plain_message(kLetter));
  std::filesystem::create_symlink("A.PLX", dir / "LINK.PLX");
  const std::string line = "kestrune: LINK.PLX passed over: a symbolic link, which is never followed\n";
  const RunResult piped = run_kestrune(dir.path());
  EXPECT_EQ(piped.out, frame(plain_converting("A.PLX")));
  EXPECT_EQ(piped.err, line);
  // The first run left A.PLX done, and the second must convert it again for the texts to be
  // comparable.
  write_file(dir / "A.PLX", fixture::plain_message(kLetter));
  forget_marks(dir.path());  // new again
  EXPECT_EQ(run_on_terminal(dir.path()),
            std::string(kOpening) + std::string(kTitle) + plain_converting("A.PLX") + "\n" + line + std::string(kFinish));
}

// ---- The download folder, checked before anything is touched ----

// Makes folder read-only for the program: by its mode where this test does
// not run as root, else by a read-only bind mount in a mount namespace of
// this test process alone. Returns why not, or "".
std::string make_read_only(const std::string& folder, std::string* refusal) {
  // Mode bits do not hold root back, a read-only mount does. The two ways fail with different
  // errors, so refusal carries the text the program is expected to report.
  if (geteuid() != 0) {
    *refusal = std::strerror(EACCES);
    return chmod(folder.c_str(), 0555) == 0 ? "" : std::strerror(errno);
  }
  *refusal = std::strerror(EROFS);
  // The order counts. MS_PRIVATE over the whole tree keeps the later mounts from spreading out of
  // the new namespace; binding the folder onto itself makes it a mount point; a second call is
  // needed because a first bind ignores MS_RDONLY. The chain stops at the first failure, with
  // errno still telling its cause.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    return std::strerror(errno);
  return "";
}

TEST(DownloadFolder, OneThatCannotBeUsedIsRefusedBeforeAnyFileIsTouched) {
  TempDir place;
  write_file(place / "a-file", "not a folder");
  std::filesystem::create_symlink("nowhere", place / "dangling");
  std::filesystem::create_directory(place / "read-only");
  // Written while the folder still takes files; afterwards it must be found with the same bytes.
  write_file(place / "read-only/noname.1", "begin 644 x\n");
  std::string refusal;
  if (std::string why = make_read_only(place / "read-only", &refusal); !why.empty())
    GTEST_SKIP() << "cannot make a read-only folder: " << why;
  struct Case {
    std::string folder;
    std::string reason;
  };
  // A dangling link exists as a name, so it is "not a folder" and not "no such folder".
  const Case cases[] = {
      {place / "missing", "no such folder"},
      {place / "a-file", "not a folder"},
      {place / "dangling", "not a folder"},
      {place / "read-only", "cannot make a probe file: " + refusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const Basket basket;
    const RunResult r = run_kestrune(basket.dir().path(), {"d", "-d" + c.folder});
    // The title is printed but no kFinish: the run ends at the check.
    EXPECT_EQ(r.out, std::string(kOpening) + std::string(kTitle));
    EXPECT_EQ(r.err, "kestrune: cannot use the download folder " + c.folder + " (" + c.reason +
                         "); nothing was converted\n");
    EXPECT_EQ(r.exit_code, 2);
    basket.expect_untouched();
  }
  EXPECT_EQ(read_file(place / "read-only/noname.1"), "begin 644 x\n");
  EXPECT_TRUE(archive_set(place / "read-only/noname.1"));
}

TEST(DownloadFolder, AFolderAfterABareDashDIsNamedAndTheRunGoesOnWithoutOne) {
  TempDir dir;
  TempDir dl;
  write_file(dir / "A.PLX", fixture::plain_message(kLetter));
  for (const char* option : {"-d", "-D"}) {
    SCOPED_TRACE(option);
    // The pass before left A.PLX done, so each pass makes it new.
    write_file(dir / "A.PLX", fixture::plain_message(kLetter));
  forget_marks(dir.path());  // new again
    const RunResult r = run_kestrune(dir.path(), {option, dl.path()});
    EXPECT_EQ(r.out, frame(plain_converting("A.PLX")));
    EXPECT_EQ(r.err, "kestrune: " + std::string(option) + " " + dl.path() + ": the download folder must follow " +
                         option + " in the same word, as in " + option + dl.path() + "\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(archive_set(dir / "A.PLX"));
    EXPECT_FALSE(exists(dir / "mlog"));  // no fetch, no move: no download folder
  }
  EXPECT_EQ(names_in(dl.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrune::e2e
