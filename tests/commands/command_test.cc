/*
 * Runs the move step's batch and the commands XCOPY, ATTRIB, ECHO and the two decoders on real
 * files in a temporary folder, and checks what stands on disk, which marks the files carry and
 * what is printed. A test lays out its files, builds a FaultEnv and a RunState over it, runs a
 * batch or run_command, and then reads back the folder, the captured output and error text, and
 * often the failure count. FaultEnv also counts operations, makes a chosen one fail, or calls a
 * hook when one happens. Whole folder listings are compared, so that a leftover temporary fails a
 * test just as a missing file does. Error text gathers in its env for as long as that env lives,
 * so a test that goes through several cases builds a new one for each.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command.h"
#include "commands/run_state.h"
#include "platform/env.h"
#include "platform/temp_folder.h"
#include "support/fault_env.h"
#include "support/marks_on_disk.h"

namespace kestrune::platform_test {
namespace {

// ---- The move step's batch ----

using FolderCopyBatchTest = InTempFolder;

// The copies of names staged into dir, put in place; the names placed.
std::vector<std::string> copy_into(RunState& run, const std::string& dir, const std::vector<std::string>& names) {
  // What stage() returns is dropped here: a name that could not be staged shows as missing from
  // the result and as a line on standard error.
  FolderCopyBatch batch(run.env, run.report, dir);
  for (const std::string& name : names) batch.stage(name);
  std::vector<std::string> placed;
  batch.finish(&placed);
  return placed;
}

// Two batches run in one env. The first meets an older A.TXT in dl and must step aside to A.TXT.1;
// the second goes to an absolute path that leads through a link to a folder.
TEST_F(FolderCopyBatchTest, ACompleteNewCopyInTheFolderUnderAFreeNameBesideASameNamedFile) {
  write_file("A.TXT", "attachment");
  // The modes are set by hand so that the values expected of the copies below do not depend on the
  // umask.
  ASSERT_EQ(::chmod("A.TXT", 0600), 0);
  write_file("B.BIN", "program");
  ASSERT_EQ(::chmod("B.BIN", 0755), 0);
  make_folder("dl");
  write_file("dl/A.TXT", "older one");
  make_folder("real");
  make_symlink("real", "linked");
  FaultEnv env;
  RunState run(env);
  // finish() lists the names that were staged, not the names the copies got: A.TXT is reported
  // although its copy stands as dl/A.TXT.1. A caller can therefore use the list to find the
  // sources it may remove.
  EXPECT_EQ(copy_into(run, "dl", {"A.TXT", "B.BIN"}), (std::vector<std::string>{"A.TXT", "B.BIN"}));
  EXPECT_EQ(copy_into(run, folder() + "/linked", {"A.TXT"}), std::vector<std::string>{"A.TXT"});
  EXPECT_EQ(read_file("dl/A.TXT"), "older one");
  EXPECT_EQ(read_file("dl/A.TXT.1"), "attachment");
  EXPECT_EQ(read_file("dl/B.BIN"), "program");
  EXPECT_EQ(read_file("real/A.TXT"), "attachment");
  EXPECT_EQ(read_file("A.TXT"), "attachment");  // the caller removes the source
  EXPECT_TRUE(marks_on_disk::archive_set("dl/A.TXT.1"));
  struct stat st {};
  // lstat and not stat, so that a link standing at the name could not pass for a copy with its
  // target's mode.
  ASSERT_EQ(::lstat("dl/A.TXT.1", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::lstat("dl/B.BIN", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The full listing shows that no hidden temporary is left in any of the folders, and that
  // "linked" is still a link beside "real".
  EXPECT_EQ(tree("."), (std::vector<std::string>{"A.TXT", "B.BIN", "dl", "dl/A.TXT", "dl/A.TXT.1", "dl/B.BIN",
                                                 "linked", "real", "real/A.TXT"}));
  EXPECT_EQ(env.err(), "");
  // One flush of the file system and one of the folder a batch, none a copy.
  EXPECT_EQ(env.count(FaultOp::SYNC), 0);
  // Two batches made three copies, so a count of 2 here and below shows the cost follows the
  // batches; a flush for each copy would give 3.
  EXPECT_EQ(env.count(FaultOp::SYNC_FS), 2);
  EXPECT_EQ(env.count(FaultOp::SYNC_DIR), 2);
}

// "here" is a link to ".", so here/A.TXT and A.TXT are one file under two paths. Comparing the
// path texts would not find this out.
TEST_F(FolderCopyBatchTest, ACopyOntoTheSourceItselfIsRefusedAndTheFileStays) {
  write_file("A.TXT", "text");
  make_symlink(".", "here");
  for (const char* dir : {".", "here"}) {
    SCOPED_TRACE(dir);
    FaultEnv env;
    RunState run(env);
    FolderCopyBatch batch(env, run.report, dir);
    // The refusal comes from stage() itself, before anything waits in the batch; finish() then has
    // nothing to place.
    EXPECT_FALSE(batch.stage("A.TXT"));
    // The list starts with an entry in it to show that finish() replaces what the caller's vector
    // held and does not add to it.
    std::vector<std::string> placed = {"stale"};
    batch.finish(&placed);
    EXPECT_EQ(placed, std::vector<std::string>{});
    EXPECT_EQ(env.err(), "kestrune: A.TXT not copied: " + std::string(dir) + "/A.TXT is the same file\n");
    EXPECT_EQ(read_file("A.TXT"), "text");
  }
  EXPECT_EQ(tree("."), (std::vector<std::string>{"A.TXT", "here"}));
}

// A file that another program is still writing must not reach the
// download folder cut short.
TEST_F(FolderCopyBatchTest, ASourceWrittenToWhileItIsCopiedIsNotCopied) {
  // The source is large enough to need more than one append. With a single append the hook below
  // would never reach its second call, and the copy would go through undisturbed.
  write_file("A.TXT", std::string(300000, 'a'));
  make_folder("dl");
  FaultEnv env;
  RunState run(env);
  int appends = 0;
  env.set_hook([&](FaultOp op, const std::string&) {
    // appends++ == 1 holds at the second append alone: the first sees 0, the second 1, later ones
    // more. The source so grows once, when part of it has already been copied.
    if (op == FaultOp::APPEND && appends++ == 1) append_file("A.TXT", "more");
  });
  EXPECT_EQ(copy_into(run, "dl", {"A.TXT"}), std::vector<std::string>{});
  env.set_hook(nullptr);
  EXPECT_EQ(env.err(), "kestrune: A.TXT not moved: it changed while it was copied\n");
  EXPECT_EQ(run.report.failures(), 0);  // a warning: it moves in a later run
  EXPECT_EQ(read_file("A.TXT"), std::string(300000, 'a') + "more");
  EXPECT_EQ(tree("dl"), std::vector<std::string>{});
  // At rest, it is copied.
  EXPECT_EQ(copy_into(run, "dl", {"A.TXT"}), std::vector<std::string>{"A.TXT"});
  EXPECT_EQ(read_file("dl/A.TXT"), std::string(300000, 'a') + "more");
}

// Neither case may make the folder: the closing listing has no dl, and the file named plain keeps
// its bytes.
TEST_F(FolderCopyBatchTest, AMissingFolderOrAFileInItsPlaceFailsAndCreatesNothing) {
  write_file("A.TXT", "attachment");
  write_file("plain", "a file, not a folder");
  struct Case {
    const char* dir;
    const char* err;
  };
  for (const Case& c : {Case{"dl", "kestrune: A.TXT not moved to dl: No such file or directory\n"},
                        Case{"plain", "kestrune: A.TXT not moved to plain: Not a directory\n"}}) {
    FaultEnv env;
    RunState run(env);
    EXPECT_EQ(copy_into(run, c.dir, {"A.TXT"}), std::vector<std::string>{});
    EXPECT_EQ(env.err(), c.err);
  }
  EXPECT_EQ(read_file("plain"), "a file, not a folder");
  EXPECT_EQ(tree("."), (std::vector<std::string>{"A.TXT", "plain"}));
}

// Apart from the first row, which names a source that does not exist, a row makes one step of the
// copy fail: creating the temporary, writing it, closing it, flushing the file system, or renaming
// it to its final name. Whichever step fails, the user gets one line of the same form, one failure
// is counted, and dl stays empty.
TEST_F(FolderCopyBatchTest, ACopyThatCannotBeMadeOrFlushedFailsAndLeavesNothingInTheFolder) {
  write_file("A.TXT", "attachment");
  make_folder("dl");
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    const char* why;
  };
  const Case cases[] = {
      {"none", std::nullopt, "No such file or directory"},  // the source is gone
      {"A.TXT", Fault{.op = FaultOp::CREATE_NEW, .err = EACCES}, "Permission denied"},
      {"A.TXT", Fault{.op = FaultOp::APPEND, .err = ENOSPC}, "No space left on device"},
      {"A.TXT", Fault{.op = FaultOp::CLOSE, .err = EIO}, "Input/output error"},
      {"A.TXT", Fault{.op = FaultOp::SYNC_FS, .err = EIO}, "Input/output error"},
      {"A.TXT", Fault{.op = FaultOp::RENAME_NEW, .err = EACCES}, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The env and the run are new for each row, so no fault or failure count carries over. The
    // folder is shared, so a temporary left by one row would also show in the listings of the rows
    // after it.
    FaultEnv env;
    RunState run(env);
    if (c.fault) env.inject(*c.fault);
    EXPECT_EQ(copy_into(run, "dl", {c.name}), std::vector<std::string>{});
    EXPECT_EQ(env.err(), "kestrune: " + std::string(c.name) + " not moved to dl: " + c.why + "\n");
    EXPECT_EQ(run.report.failures(), 1);
    EXPECT_EQ(tree("."), (std::vector<std::string>{"A.TXT", "dl"}));
  }
}

// The copy is in place, but may not survive a crash: not placed, so that
// its source stays.
TEST_F(FolderCopyBatchTest, AFolderThatCannotBeFlushedAfterTheRenamesPlacesNothing) {
  write_file("A.TXT", "attachment");
  make_folder("dl");
  FaultEnv env;
  RunState run(env);
  env.inject({.op = FaultOp::SYNC_DIR, .err = EIO});
  EXPECT_EQ(copy_into(run, "dl", {"A.TXT"}), std::vector<std::string>{});
  EXPECT_EQ(env.err(), "kestrune: dl/A.TXT written, but its folder could not be flushed to disk: Input/output error\n");
  // The rename is not undone when the folder flush fails, so the same bytes now stand in both
  // places.
  EXPECT_EQ(read_file("dl/A.TXT"), "attachment");
  EXPECT_EQ(read_file("A.TXT"), "attachment");
}

// ---- XCOPY ----

// The fetch as the program makes it: xcopy /Y dl/noname.* /m >>mlog.
const Fetch kFetchDl{.dir = "dl", .pattern = std::string(FETCH_PATTERN)};

// Lays out a download folder with three new matches (noname.1, NONAME.UUE and noname, which match
// whatever their case and with or without an extension) and one entry for each reason to pass a
// file over: already fetched, another name, hidden, a link. An older noname.1 in the current
// folder makes one copy need a free name.
class XcopyFetchTest : public InTempFolder {
 protected:
  void SetUp() override {
    // The base class goes first, since the relative names below belong in the temporary folder it
    // sets up.
    InTempFolder::SetUp();
    make_folder("dl");
    write_file("dl/noname.1", "one");
    write_file("dl/NONAME.UUE", "two");
    write_file("dl/noname", "three");
    write_file("dl/noname.2", "fetched before");
    // A freshly written file counts as new. Clearing the archive attribute is what makes noname.2
    // look fetched, and without this line it would be copied with the others.
    ASSERT_TRUE(marks_on_disk::clear_archive("dl/noname.2").ok());
    write_file("dl/other.txt", "not a match");
    write_file("dl/.noname.3", "hidden");
    // The link's target is read from inside dl, so it leads to dl/noname.1, a new regular file.
    // The entry has to be passed over for being a link, not for what it points to.
    make_symlink("noname.1", "dl/noname.4");
    write_file("noname.1", "an older copy here");
  }
};

TEST_F(XcopyFetchTest, CopiesTheNewMatchesInAsNewFilesAndMarksTheirSourcesFetched) {
  FaultEnv env;
  RunState run(env);
  // Unlike the list that a batch's finish() fills, copied holds the names the files got here:
  // noname.1.1, not noname.1.
  CommandResult made;
  EXPECT_TRUE(run_command(run, kFetchDl, &made));
  EXPECT_EQ(env.err(), "");
  // The file of the same name here is kept; its copy takes a free name.
  EXPECT_EQ(made.copied, (std::vector<std::string>{"NONAME.UUE", "noname", "noname.1.1"}));
  EXPECT_EQ(read_file("noname.1"), "an older copy here");
  EXPECT_EQ(read_file("noname.1.1"), "one");
  EXPECT_EQ(read_file("NONAME.UUE"), "two");
  EXPECT_EQ(read_file("noname"), "three");
  for (const char* copy : {"noname.1.1", "NONAME.UUE", "noname"}) {
    SCOPED_TRACE(copy);
    EXPECT_TRUE(marks_on_disk::archive_set(copy));
  }
  // The cleared attribute on the source is what keeps the second run below from fetching it again;
  // the copies keep theirs set, so they count as new here.
  for (const char* source : {"noname.1", "NONAME.UUE", "noname"})
    EXPECT_FALSE(marks_on_disk::archive_set(std::string("dl/") + source)) << source;
  EXPECT_EQ(read_file("dl/noname.2"), "fetched before");
  // Beyond the entries SetUp names, dl holds just .kestrune.index, and noname.4 has no copy in the
  // current folder.
  EXPECT_EQ(tree("."), (std::vector<std::string>{"NONAME.UUE", "dl", "dl/.kestrune.index", "dl/.noname.3", "dl/NONAME.UUE", "dl/noname",
                                                 "dl/noname.1", "dl/noname.2", "dl/noname.4", "dl/other.txt",
                                                 "noname", "noname.1", "noname.1.1"}));

  // Fetched once: a second run copies nothing.
  write_file("noname.1.1", "decoded and changed since");
  EXPECT_TRUE(run_command(run, kFetchDl, &made));
  // made still held three names from the first run, so the empty list also shows that run_command
  // clears an earlier result.
  EXPECT_EQ(made.copied, std::vector<std::string>{});
  EXPECT_EQ(read_file("noname.1.1"), "decoded and changed since");
}

TEST_F(XcopyFetchTest, AFileWhoseCopyFailsStaysNewTheOthersAreStillFetched) {
  FaultEnv env;
  RunState run(env);
  // The path limits the fault to one copy. noname.1 is taken here, so its copy is renamed to
  // noname.1.1, and that rename alone is refused; the other two go through.
  env.inject({.op = FaultOp::RENAME_NEW, .err = EACCES, .path = "noname.1.1"});
  EXPECT_FALSE(run_command(run, kFetchDl));
  // The line names the source in dl, not the free name its copy would have taken.
  EXPECT_EQ(env.err(), "kestrune: noname.1 not fetched from dl: Permission denied\n");
  EXPECT_EQ(read_file("noname.1"), "an older copy here");
  EXPECT_EQ(Env::posix().kind("noname.1.1"), FileKind::MISSING);
  // A source is marked only once its copy is in place. Marking this one despite the failure would
  // keep later runs from ever fetching it.
  EXPECT_TRUE(marks_on_disk::archive_set("dl/noname.1"));
  EXPECT_EQ(read_file("NONAME.UUE"), "two");
  EXPECT_FALSE(marks_on_disk::archive_set("dl/NONAME.UUE"));
}

TEST_F(XcopyFetchTest, WithoutMCopiesEveryMatchAndMarksNothing) {
  FaultEnv env;
  RunState run(env);
  EXPECT_TRUE(run_command(run, Fetch{.dir = "dl", .pattern = "noname.?", .only_new = false}));
  EXPECT_EQ(read_file("noname.1"), "an older copy here");
  EXPECT_EQ(read_file("noname.1.1"), "one");
  EXPECT_EQ(read_file("noname.2"), "fetched before");
  EXPECT_TRUE(marks_on_disk::archive_set("dl/noname.1"));
  EXPECT_EQ(Env::posix().kind("NONAME.UUE"), FileKind::MISSING);
}

// The failure comes from the search of the folder, before there is a file to name, so the line
// names the folder.
TEST_F(XcopyFetchTest, AMissingDownloadFolderFailsWithOneLine) {
  FaultEnv env;
  RunState run(env);
  EXPECT_FALSE(run_command(run, Fetch{.dir = "missing", .pattern = std::string(FETCH_PATTERN)}));
  EXPECT_EQ(env.err(), "kestrune: cannot look for new files in missing: No such file or directory\n");
}

// ---- ATTRIB ----

using AttribCommandTest = InTempFolder;

TEST_F(AttribCommandTest, ClearsTheArchiveAttributeOfARegularFileOnly) {
  write_file("A.PLX", "a");
  make_symlink("A.PLX", "L.PLX");
  FaultEnv env;
  RunState run(env);
  EXPECT_TRUE(run_command(run, Attrib{.name = "A.PLX"}));
  EXPECT_FALSE(marks_on_disk::archive_set("A.PLX"));
  EXPECT_EQ(env.err(), "");
  EXPECT_FALSE(run_command(run, Attrib{.name = "B.PLX"}));
  // The link leads to a regular file that could be marked, yet the command refuses it instead of
  // following it.
  EXPECT_FALSE(run_command(run, Attrib{.name = "L.PLX"}));
  EXPECT_EQ(env.err(),
            "kestrune: B.PLX not marked done: No such file or directory\n"
            "kestrune: L.PLX not marked done: not a regular file\n");
  EXPECT_FALSE(marks_on_disk::archive_set("A.PLX"));
}

// ---- ECHO ----

using EchoCommandTest = InTempFolder;

// The log grows by one line for each command and keeps what an earlier run wrote.
TEST_F(EchoCommandTest, AppendsItsLineToTheLogOrPrintsIt) {
  write_file("mlog", "earlier run\n");
  FaultEnv env;
  RunState run(env);
  EXPECT_TRUE(run_command(run, Echo{.text = ".", .to_log = true}));
  EXPECT_TRUE(run_command(run, Echo{.text = "Opening A.PLX for unpacking", .to_log = true}));
  EXPECT_TRUE(run_command(run, Echo{.text = "two words", .to_log = true}));
  EXPECT_TRUE(run_command(run, Echo{.text = "to the console"}));
  // An Echo with no text still prints its line end, which is the second newline in the expected
  // output.
  EXPECT_TRUE(run_command(run, Echo{}));
  EXPECT_EQ(read_file("mlog"), "earlier run\n.\nOpening A.PLX for unpacking\ntwo words\n");
  EXPECT_EQ(env.out(), "to the console\n\n");
  EXPECT_EQ(env.err(), "");
}

// Following the link would add the run's log lines to whatever file it points to; the command
// fails instead and leaves the target's bytes alone.
TEST_F(EchoCommandTest, NeverWritesThroughALinkStandingAtTheLog) {
  write_file("elsewhere", "keep");
  make_symlink("elsewhere", "mlog");
  FaultEnv env;
  RunState run(env);
  EXPECT_FALSE(run_command(run, Echo{.text = ".", .to_log = true}));
  EXPECT_EQ(env.err(), "kestrune: cannot add to the log mlog: a symbolic link stands there\n");
  EXPECT_EQ(run.report.failures(), 0);  // a log line short leaves no file undone
  EXPECT_EQ(read_file("elsewhere"), "keep");
}

TEST_F(EchoCommandTest, AFullDiskFailsWithOneLine) {
  FaultEnv env;
  RunState run(env);
  env.set_disk_space(0);
  EXPECT_FALSE(run_command(run, Echo{.text = "MIME BASE64", .to_log = true}));
  EXPECT_EQ(env.err(), "kestrune: cannot add to the log mlog: No space left on device\n");
}

// ---- Decoders ----

constexpr std::string_view kHelloUu = "begin 644 hello.txt\n&:&5L;&\\*\n`\nend\n";

// uudecode -Y kestrune.mm >>mlog, munpack kestrune.mm >>mlog
const Decode kUudecodeLog{.kind = DecoderKind::UUDECODE, .input = std::string(UNPACK_FILE), .to_log = true};
const Decode kMunpackLog{.kind = DecoderKind::MUNPACK, .input = std::string(UNPACK_FILE), .to_log = true};

using DecoderCommandTest = InTempFolder;

TEST_F(DecoderCommandTest, UudecodeStoresTheFileAndTellsWhere) {
  write_file("kestrune.mm", kHelloUu);
  FaultEnv env;
  RunState run(env);
  CommandResult result;
  // An entry from an earlier command is put in first: it must be gone afterwards, or a caller
  // would take a file for this message's attachment that it does not have.
  result.stored.push_back({"stale", "stale"});
  EXPECT_TRUE(run_command(run, kUudecodeLog, &result));
  // ASSERT and not EXPECT, because the next lines read element 0, which must exist.
  ASSERT_EQ(result.stored.size(), 1u);
  EXPECT_EQ(result.stored[0].original, "hello.txt");
  EXPECT_EQ(result.stored[0].stored, "hello.txt");
  EXPECT_EQ(read_file("hello.txt"), "hello\n");
  EXPECT_TRUE(marks_on_disk::archive_set("hello.txt"));
  EXPECT_EQ(env.err(), "");
}

// A failure line names the message whose attachment it was, or else the
// file handed to the decoder; a missing decoder names its package.
TEST_F(DecoderCommandTest, ADecoderThatFailsOrCannotRunReportsOneCountedLine) {
  // Text without a begin line makes uudecode exit with status 2. The rows that run with an empty
  // PATH never get as far as reading it.
  write_file("kestrune.mm", "no begin line here\n");
  make_folder("empty-bin");
  struct Case {
    Command cmd;
    bool on_empty_path;
    const char* err;
  };
  Decode for_message = kUudecodeLog;
  for_message.for_message = "UUATTACH.PLX";
  Decode munpack_for_message = kMunpackLog;
  munpack_for_message.for_message = "MIME64.PLX";
  const Case cases[] = {
      {kUudecodeLog, false, "kestrune: kestrune.mm not decoded: uudecode failed with exit status 2: kestrune.mm: Invalid or missing 'begin' line\n"},
      {for_message, false, "kestrune: UUATTACH.PLX left as it was: uudecode failed with exit status 2: kestrune.mm: Invalid or missing 'begin' line\n"},
      {kMunpackLog, true, "kestrune: kestrune.mm not decoded: munpack not found (install the package mpack)\n"},
      {for_message, true, "kestrune: UUATTACH.PLX left as it was: uudecode not found (install the package sharutils)\n"},
      {munpack_for_message, true, "kestrune: MIME64.PLX left as it was: munpack not found (install the package mpack)\n"},
  };
  const char* old_path = std::getenv("PATH");
  // The value is copied before the first setenv, which may make the pointer from getenv invalid; a
  // PATH that is not set gives a null pointer, taken here as empty.
  const std::string saved = old_path ? old_path : "";
  // The rows share one mlog. The two that really run uudecode add two lines each, and the three
  // whose decoder is not found add nothing, which gives the four lines expected after the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    FaultEnv env;
    RunState run(env);
    if (c.on_empty_path) setenv("PATH", (folder() + "/empty-bin").c_str(), 1);
    const bool ran = run_command(run, c.cmd);
    // PATH is put back before anything is checked, so that the next row and later tests find the
    // decoders again whatever this row's outcome.
    setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(env.err(), c.err);
    EXPECT_EQ(run.report.failures(), 1);
  }
  // The decoder's own complaint goes to the log, beside its standard output.
  EXPECT_EQ(read_file("mlog"), "uudecode fatal error:\nkestrune.mm: Invalid or missing 'begin' line\n"
                               "uudecode fatal error:\nkestrune.mm: Invalid or missing 'begin' line\n");
}

}  // namespace
}  // namespace kestrune::platform_test
