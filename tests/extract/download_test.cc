// The exchange with the download folder: fetching and decoding its new
// noname.* files, moving the new files of the current folder into it, and
// the word search that picks the decoder.
#include "extract/download.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "extract_support.h"
#include "commands/command.h"
#include "support/fault_env.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using extract_test::WorkFolder;
using extract_test::exists;
using extract_test::files_in;
using extract_test::read_file;
using extract_test::tree;
using extract_test::write_file;

Settings with_download(const std::string& dir) {
  Settings s;
  s.download_dir = dir;
  return s;
}

TEST(FileContains, FindsTheWordOnlyWithinOneChunk) {
  const struct {
    const char* fault;
    std::size_t size;
    std::size_t at;
    std::string word_in_file;
    int found;
    std::size_t also_at = 0;  // and this text at also_at, when not empty
    std::string also = {};
  } cases[] = {
      {"word inside the first chunk", 5000, 100, "begin", 1},
      {"word ending at the chunk end", 5000, 1995, "begin", 1},
      {"word split at 2000", 5000, 1998, "begin", 0},
      {"word split at 4000", 5000, 3997, "begin", 0},
      {"word starting a chunk", 5000, 2000, "begin", 1},
      {"word in the last short chunk", 4100, 4090, "begin", 1},
      {"word inside a longer word", 300, 10, "xbeginning", 1},
      {"word in capitals", 300, 10, "BEGIN", 0},
      {"word in mixed case", 300, 10, "Begin", 0},
      {"word cut by the end of the file", 300, 297, "beg", 0},
      // The last chunk is short; what the chunk before left behind it in
      // the buffer must not complete the word.
      {"word cut by the end, its rest left from the chunk before", 4006, 4003, "beg", 0, 2006,
       "in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WorkFolder f;
    std::string bytes(c.size, 'x');
    bytes.replace(c.at, c.word_in_file.size(), c.word_in_file);
    if (!c.also.empty()) bytes.replace(c.also_at, c.also.size(), c.also);
    bytes.resize(c.size);
    write_file("NONAME.001", bytes);
    FaultEnv env;
    EXPECT_EQ(file_contains(env, "NONAME.001", "begin"), c.found);
  }
}

TEST(FileContains, FileThatCannotBeOpenedHoldsNothing) {
  WorkFolder f;
  FaultEnv env;
  EXPECT_EQ(file_contains(env, "missing", "begin"), 0);
}

// A download folder beside the work folder, and what a fetch leaves.
class Fetch : public ::testing::Test {
 protected:
  Fetch() : dl_(f_.at("dl")) { fs::create_directory(dl_); }

  // The faults, on the path NONAME.001, armed at the fetch's deletion of
  // its copy of that name: the decoder's own folder holds a file of the
  // same name, which goes first.
  void fail_deletion_of_copy(std::vector<Fault> faults) {
    env_.set_hook([this, faults, armed = false](FaultOp op, const std::string& path) mutable {
      if (armed || op != FaultOp::REMOVE || path != "NONAME.001") return;
      armed = true;
      for (Fault f : faults) {
        f.path = "NONAME.001";
        env_.inject(f);
      }
    });
  }

  WorkFolder f_;
  std::string dl_;
  FaultEnv env_;
  RunState run_{env_};
};

TEST_F(Fetch, DecodesNewFilesOnceAndDeletesTheCopies) {
  const std::string pic = fixture::payload(300, 21);
  const std::string doc = fixture::payload(400, 22);
  write_file(dl_ + "/NONAME.001", "Some text first\n" + fixture::uuencode("pic.bin", pic));
  write_file(dl_ + "/noname.002", extract_test::mime_message("doc.bin", doc));
  write_file(dl_ + "/NONAME.003", "BEGIN and Begin only, nothing encoded\n");
  write_file(dl_ + "/other.txt", "not fetched\n");

  fetch_downloads(run_, with_download(dl_));
  EXPECT_EQ(read_file("pic.bin"), pic);
  EXPECT_EQ(read_file("doc.bin"), doc);
  EXPECT_EQ(files_in(f_.work()), (std::vector<std::string>{"doc.bin", "mlog", "pic.bin"}));
  EXPECT_EQ(read_file("mlog"),
            "copying files from user download\n"
            "uuencoded file NONAME.001 processed by UUDECODE\n"
            "Did not find anything to unpack from NONAME.003\n"
            "doc.bin (application/octet-stream)\n");
  for (const char* name : {"NONAME.001", "noname.002", "NONAME.003"})
    EXPECT_FALSE(run_.marks.archive_set(dl_ + "/" + name)) << name;
  EXPECT_TRUE(run_.marks.archive_set(dl_ + "/other.txt"));

  // The sources are marked fetched: a second fetch brings nothing.
  fs::remove("pic.bin");
  fs::remove("doc.bin");
  fetch_downloads(run_, with_download(dl_));
  EXPECT_EQ(files_in(f_.work()), (std::vector<std::string>{"mlog"}));
  EXPECT_EQ(read_file("mlog"),
            "copying files from user download\n"
            "uuencoded file NONAME.001 processed by UUDECODE\n"
            "Did not find anything to unpack from NONAME.003\n"
            "doc.bin (application/octet-stream)\n"
            "copying files from user download\n");
  EXPECT_EQ(env_.err(), "");
}

TEST_F(Fetch, OldNonameFileHereIsLeftAlone) {
  const std::string old = fixture::uuencode("old.bin", fixture::payload(300, 23));
  write_file("NONAME.009", old);
  ASSERT_TRUE(run_.marks.clear_archive("NONAME.009").ok());
  fetch_downloads(run_, with_download(dl_));
  EXPECT_EQ(read_file("NONAME.009"), old);
  EXPECT_FALSE(exists(f_.at("work/old.bin")));
  EXPECT_EQ(read_file("mlog"), "copying files from user download\n");
}

TEST_F(Fetch, DecodedFileNamedLikeItsInputSurvivesTheDeletion) {
  const std::string data = fixture::payload(300, 24);
  write_file(dl_ + "/NONAME.001", fixture::uuencode("NONAME.001", data));
  fetch_downloads(run_, with_download(dl_));
  EXPECT_EQ(files_in(f_.work()), (std::vector<std::string>{"NONAME.001.1", "mlog"}));
  EXPECT_EQ(read_file("NONAME.001.1"), data);
}

// A copy that cannot be deleted after its decoding stays marked done: the
// move step leaves it and a later fetch does not decode it again. When it
// cannot be marked either, it stays new and the run counts a failure.
TEST_F(Fetch, CopyThatCannotBeDeletedIsNotDecodedAgain) {
  const std::string data = fixture::payload(300, 25);
  const std::string file = "Text\n" + fixture::uuencode("pic.bin", data);
  write_file(dl_ + "/NONAME.001", file);
  fail_deletion_of_copy({{.op = FaultOp::REMOVE, .err = EACCES}});
  fetch_downloads(run_, with_download(dl_));
  EXPECT_EQ(read_file("pic.bin"), data);
  EXPECT_EQ(read_file("NONAME.001"), file);
  EXPECT_EQ(env_.err(),
            "kestrune: NONAME.001 left here, marked done: cannot delete it after decoding: Permission denied\n");
  EXPECT_EQ(run_.report.failures(), 0);

  move_new_files(run_, with_download(dl_));
  EXPECT_EQ(files_in(dl_), (std::vector<std::string>{".kestrune.index", "NONAME.001", "pic.bin"}));
  EXPECT_EQ(read_file(dl_ + "/NONAME.001"), file);
  fs::remove(dl_ + "/pic.bin");
  fetch_downloads(run_, with_download(dl_));
  move_new_files(run_, with_download(dl_));
  EXPECT_EQ(files_in(dl_), (std::vector<std::string>{".kestrune.index", "NONAME.001"}));
  EXPECT_EQ(read_file("mlog"),
            "copying files from user download\n"
            "uuencoded file NONAME.001 processed by UUDECODE\n"
            "copying pic.bin to " + dl_ + "\n"
            "copying files from user download\n");
}

TEST_F(Fetch, CopyThatCanBeNeitherDeletedNorMarkedIsAFailure) {
  write_file(dl_ + "/NONAME.001", fixture::uuencode("pic.bin", fixture::payload(300, 26)));
  fail_deletion_of_copy({{.op = FaultOp::REMOVE, .err = EACCES}, {.op = FaultOp::STAMP, .err = EIO}});
  fetch_downloads(run_, with_download(dl_));
  EXPECT_EQ(env_.err(),
            "kestrune: NONAME.001 left here as new: cannot delete it after decoding: Permission denied; "
            "cannot mark it done: Input/output error\n");
  EXPECT_EQ(run_.report.failures(), 1);
  EXPECT_TRUE(run_.marks.archive_set("NONAME.001"));
  EXPECT_EQ(files_in(f_.work()), (std::vector<std::string>{"NONAME.001", "mlog", "pic.bin"}));
}

// The move table, in upper and in lower case: moved when new, unless a
// message, program, unpack or log file.
TEST(Move, MovesNewFilesButTheExcludedOnes) {
  const std::vector<std::string> moved = {"A",    "A.TXT", "A.COM", "A.EX", "A.M",
                                          "b",    "b.txt", "b.com", "b.ex", "b.m",
                                          "c.Tx", "noext"};
  const std::vector<std::string> kept_new = {
      "KESTRUNE.MM", "kestrune.mm", "A.MMX",   "b.mmx",        "A.PLX", "b.plx", "c.Plx",
      "A.EXE",       "b.exe",       "c.Exe",   "MLOGBOOK.TXT", "mlogbook.txt", "Mlog.x"};
  const std::vector<std::string> kept_old = {"OLD.TXT", "old.txt"};

  WorkFolder f;
  const std::string dl = f.at("dl");
  fs::create_directory(dl);
  FaultEnv env;
  RunState run(env);
  for (const auto* group : {&moved, &kept_new, &kept_old})
    for (const std::string& n : *group) write_file(n, "file " + n + "\n");
  for (const std::string& n : kept_old) ASSERT_TRUE(run.marks.clear_archive(n).ok());

  move_new_files(run, with_download(dl));

  std::vector<std::string> in_dl = moved;
  std::sort(in_dl.begin(), in_dl.end());
  EXPECT_EQ(files_in(dl), in_dl);
  for (const std::string& n : moved) EXPECT_EQ(read_file(dl + "/" + n), "file " + n + "\n");
  std::vector<std::string> here = kept_new;
  here.insert(here.end(), kept_old.begin(), kept_old.end());
  here.push_back("mlog");
  here.push_back(".kestrune.index");  // the marks of the files kept as old
  std::sort(here.begin(), here.end());
  EXPECT_EQ(files_in(f.work()), here);

  std::string log;
  for (const std::string& n : in_dl) log += "copying " + n + " to " + dl + "\n";
  EXPECT_EQ(read_file("mlog"), log);
  EXPECT_EQ(env.err(), "");
}

TEST(Move, FileOfTheSameNameInTheDownloadFolderIsKeptAndTheNewOneTakesAFreeName) {
  WorkFolder f;
  const std::string dl = f.at("dl");
  fs::create_directory(dl);
  write_file(dl + "/A.TXT", "old bytes\n");
  write_file(dl + "/A.TXT.1", "older bytes\n");
  write_file("A.TXT", "new bytes\n");
  FaultEnv env;
  RunState run(env);
  move_new_files(run, with_download(dl));
  EXPECT_EQ(read_file(dl + "/A.TXT"), "old bytes\n");
  EXPECT_EQ(read_file(dl + "/A.TXT.1"), "older bytes\n");
  EXPECT_EQ(read_file(dl + "/A.TXT.2"), "new bytes\n");
  EXPECT_FALSE(exists(f.at("work/A.TXT")));
  EXPECT_EQ(env.err(), "");
}

// A file that another program is still writing (a download in progress)
// must not be moved half-made: one that changed (its size, its time) or
// came after the run first looked stays; what this run decoded itself
// moves however new it is, and so does a file at rest however far ahead
// of the clock its time lies.
TEST(Move, AFileWrittenToDuringTheRunStaysUnlessTheRunMadeIt) {
  WorkFolder f;
  const std::string dl = f.at("dl");
  fs::create_directory(dl);
  FaultEnv env;
  RunState run(env);
  write_file("OLD.TXT", "at rest since before the run\n");
  write_file("AHEAD.TXT", "at rest, dated a day ahead\n");
  write_file("LIVE.PART", "still coming in\n");
  write_file("TOUCHED.TXT", "its time set during the run\n");
  timespec ahead[2];
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &ahead[0]), 0);
  ahead[0].tv_sec += 24 * 60 * 60;
  ahead[1] = ahead[0];
  ASSERT_EQ(utimensat(AT_FDCWD, "AHEAD.TXT", ahead, 0), 0);
  const FilesAtStart at_start = FilesAtStart::take(env);

  // During the run: the download goes on, a file comes, one is touched,
  // and the run decodes one itself.
  std::ofstream("LIVE.PART", std::ios::binary | std::ios::app) << "more\n";
  write_file("CAME.TXT", "came during the run\n");
  const timespec earlier[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "TOUCHED.TXT", earlier, 0), 0);
  write_file("DECODED.GIF", "decoded by this run\n");
  run.made.note("DECODED.GIF");

  move_new_files(run, with_download(dl), &at_start);
  EXPECT_EQ(files_in(dl), (std::vector<std::string>{"AHEAD.TXT", "DECODED.GIF", "OLD.TXT"}));
  EXPECT_EQ(read_file("LIVE.PART"), "still coming in\nmore\n");
  EXPECT_EQ(files_in(f.work()), (std::vector<std::string>{"CAME.TXT", "LIVE.PART", "TOUCHED.TXT", "mlog"}));
  EXPECT_EQ(env.err(), "kestrune: CAME.TXT not moved: it was written to during this run and may not be complete yet\n"
                       "kestrune: LIVE.PART not moved: it was written to during this run and may not be complete yet\n"
                       "kestrune: TOUCHED.TXT not moved: it was written to during this run and may not be complete yet\n");
}

TEST(Move, AFileWrittenToWhileItIsCopiedStaysWholeAndDoesNotReachTheDownloadFolder) {
  WorkFolder f;
  const std::string dl = f.at("dl");
  fs::create_directory(dl);
  const std::string start(200000, 'd');
  write_file("DOWNLOAD.BIN", start);
  FaultEnv env;
  RunState run(env);
  bool appended = false;
  env.set_hook([&](FaultOp op, const std::string& path) {
    // The first block of the copy is written: the writer adds more.
    if (op != FaultOp::APPEND || path.find("/.kestrune-copy-") == std::string::npos || appended) return;
    std::ofstream("DOWNLOAD.BIN", std::ios::binary | std::ios::app) << "the rest";
    appended = true;
  });
  move_new_files(run, with_download(dl));
  env.set_hook(nullptr);
  EXPECT_EQ(read_file("DOWNLOAD.BIN"), start + "the rest");
  EXPECT_EQ(tree(dl), std::vector<std::string>{});
  EXPECT_EQ(env.err(), "kestrune: DOWNLOAD.BIN not moved: it changed while it was copied\n");
}

// A copy that does not reach the download folder: the file stays here,
// new, and the move step has said why on standard error.
TEST(Move, FailedCopyLeavesTheFile) {
  const struct {
    const char* fault;
    bool folder_exists;
    std::optional<Fault> inject;
    std::optional<std::uint64_t> disk_space;
    std::string reason;
    bool log_fails;  // a full disk takes no log line either
  } cases[] = {
      {"download folder missing", false, std::nullopt, std::nullopt, "No such file or directory",
       false},
      {"download folder read-only", true,
       Fault{.op = FaultOp::CREATE_NEW, .times = 0, .err = EACCES}, std::nullopt,
       "Permission denied", false},
      {"disk full", true, std::nullopt, 0, "No space left on device", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WorkFolder f;
    const std::string dl = f.at("dl");
    if (c.folder_exists) fs::create_directory(dl);
    write_file("A.TXT", "stay here, please\n");
    write_file("B.TXT", "and me too\n");
    FaultEnv env;
    RunState run(env);
    if (c.inject) env.inject(*c.inject);
    if (c.disk_space) env.set_disk_space(*c.disk_space);
    move_new_files(run, with_download(dl));
    EXPECT_EQ(read_file("A.TXT"), "stay here, please\n");
    EXPECT_EQ(read_file("B.TXT"), "and me too\n");
    EXPECT_TRUE(run.marks.archive_set("A.TXT"));
    std::string said;
    for (const char* name : {"A.TXT", "B.TXT"}) {
      const std::string log_line = "copying " + std::string(name) + " to " + dl;
      if (c.log_fails) said += "kestrune: cannot add to the log mlog: " + c.reason + "\n";
      said += "kestrune: " + std::string(name) + " not moved to " + dl + ": " + c.reason + "\n";
    }
    EXPECT_EQ(env.err(), said);
    if (c.folder_exists) {
      EXPECT_EQ(tree(dl), std::vector<std::string>{});
    }
  }
}

// A file whose copy is in the download folder but that cannot be deleted
// here stays new, so the next run moves it once more: a failure, told.
TEST(Move, AFileThatCannotBeDeletedAfterItsCopyIsAFailure) {
  WorkFolder f;
  const std::string dl = f.at("dl");
  fs::create_directory(dl);
  write_file("A.TXT", "copied, not deleted\n");
  write_file("B.TXT", "copied and deleted\n");
  FaultEnv env;
  RunState run(env);
  env.inject({.op = FaultOp::REMOVE, .err = EACCES, .path = "A.TXT"});
  move_new_files(run, with_download(dl));
  EXPECT_EQ(env.err(), "kestrune: A.TXT left here as new: cannot delete it after its copy to " + dl +
                           ": Permission denied\n");
  EXPECT_EQ(run.report.failures(), 1);
  EXPECT_EQ(files_in(dl), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  EXPECT_EQ(read_file(dl + "/A.TXT"), "copied, not deleted\n");
  EXPECT_EQ(read_file("A.TXT"), "copied, not deleted\n");
  EXPECT_TRUE(run.marks.archive_set("A.TXT"));
  EXPECT_FALSE(exists("B.TXT"));
}

// The move step's batch: from its one flush to the last deletion, every
// file is at every step here whole, or in the download folder whole and on
// stable storage (its source deleted only after the folder's flush); a
// flush that fails leaves every file here and nothing in the folder.
TEST(Move, EveryStepFromTheFlushToTheDeletionsKeepsEachFileWholeSomewhere) {
  WorkFolder f;
  const std::string dl = f.at("dl");
  fs::create_directory(dl);
  const std::vector<std::string> names = {"A.TXT", "B.BIN", "C.ZIP", "D"};
  for (const std::string& n : names) write_file(n, "the bytes of " + n + "\n");
  FaultEnv env;
  RunState run(env);
  bool flushed = false, folder_flushed = false, removed_early = false;
  std::string lost;
  env.set_hook([&](FaultOp op, const std::string& path) {
    if (op == FaultOp::SYNC_FS) flushed = true;
    if (op == FaultOp::SYNC_DIR && path == dl) folder_flushed = true;
    if (op == FaultOp::REMOVE && !path.starts_with(dl) && !folder_flushed) removed_early = true;
    if (!flushed) return;
    for (const std::string& n : names) {
      const std::string whole = "the bytes of " + n + "\n";
      const bool here = exists(n) && read_file(n) == whole;
      const bool there = exists(dl + "/" + n) && read_file(dl + "/" + n) == whole;
      if (!here && !there && lost.empty()) lost = n;
    }
  });
  move_new_files(run, with_download(dl));
  env.set_hook(nullptr);
  EXPECT_TRUE(flushed);
  EXPECT_FALSE(removed_early);
  EXPECT_EQ(lost, "");
  EXPECT_EQ(env.count(FaultOp::SYNC_FS), 1);
  EXPECT_EQ(env.count(FaultOp::SYNC), 0);  // no flush of each copy
  EXPECT_EQ(files_in(dl), (std::vector<std::string>{"A.TXT", "B.BIN", "C.ZIP", "D"}));
  for (const std::string& n : names) EXPECT_FALSE(exists(n)) << n;
  EXPECT_EQ(env.err(), "");

  // The same with a flush that fails.
  for (const std::string& n : names) write_file(n, "the bytes of " + n + "\n");
  const std::string again = f.at("dl2");
  fs::create_directory(again);
  FaultEnv failing;
  RunState failing_run(failing);
  failing.inject({.op = FaultOp::SYNC_FS, .err = EIO});
  move_new_files(failing_run, with_download(again));
  std::string said;
  for (const std::string& n : names) said += "kestrune: " + n + " not moved to " + again + ": Input/output error\n";
  EXPECT_EQ(failing.err(), said);
  EXPECT_EQ(tree(again), std::vector<std::string>{});
  for (const std::string& n : names) EXPECT_EQ(read_file(n), "the bytes of " + n + "\n");
}

// The batch is bounded: more files than it holds are flushed in turn, and
// each batch's files are deleted here before the next batch is staged.
TEST(Move, AFullBatchIsFlushedAndItsFilesDeletedBeforeTheNextIsCopied) {
  WorkFolder f;
  const std::string dl = f.at("dl");
  fs::create_directory(dl);
  const int count = static_cast<int>(RENAME_BATCH_FILES) + 3;
  for (int i = 0; i < count; ++i) write_file("F" + std::to_string(i), "file " + std::to_string(i));
  FaultEnv env;
  RunState run(env);
  int staged = 0, worst = 0, flushes = 0, deleted_before_second = 0;
  env.set_hook([&](FaultOp op, const std::string& path) {
    if (op == FaultOp::SYNC_FS) {
      ++flushes;
      staged = 0;
    }
    if (op == FaultOp::CREATE_NEW && path.starts_with(dl + "/")) worst = std::max(worst, ++staged);
    if (op == FaultOp::REMOVE && path.starts_with("F") && flushes == 1) ++deleted_before_second;
  });
  move_new_files(run, with_download(dl));
  env.set_hook(nullptr);
  EXPECT_EQ(flushes, 2);
  EXPECT_EQ(worst, static_cast<int>(RENAME_BATCH_FILES));
  EXPECT_EQ(deleted_before_second, static_cast<int>(RENAME_BATCH_FILES));
  EXPECT_EQ(env.err(), "");
  EXPECT_EQ(files_in(dl).size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) EXPECT_FALSE(exists("F" + std::to_string(i))) << i;
}

// Download folder names that a shell would take apart: the right folder is
// used and nothing runs.
TEST(HostileDownloadFolder, ReachesTheFolderAndRunsNothing) {
  const std::vector<std::string> names = {
      "dl; touch PWNED",
      "$(touch PWNED)",
      "`touch PWNED`",
      "a \"quoted\" 'dir'",
      "pipe | tee PWNED",
      "amp & touch PWNED",
      "redirect > PWNED",
      std::string(120, 'L'),
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    WorkFolder f;
    const std::string dl = f.at(name);
    fs::create_directory(dl);
    const std::string data = fixture::payload(300, 25);
    write_file(dl + "/NONAME.001", fixture::uuencode("pic.bin", data));
    FaultEnv env;
    RunState run(env);
    const Settings s = with_download(dl);

    fetch_downloads(run, s);
    EXPECT_EQ(read_file("pic.bin"), data);
    move_new_files(run, s);
    EXPECT_EQ(read_file(dl + "/pic.bin"), data);
    EXPECT_FALSE(exists(f.at("work/pic.bin")));

    // The download folder's index marks NONAME.001 fetched.
    std::vector<std::string> expected = {"work", "work/mlog", name, name + "/.kestrune.index", name + "/NONAME.001",
                                         name + "/pic.bin"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree(f.root()), expected);
    EXPECT_EQ(read_file("mlog"), "copying files from user download\n"
                                 "uuencoded file NONAME.001 processed by UUDECODE\n"
                                 "copying pic.bin to " + dl + "\n");
    EXPECT_EQ(env.err(), "");
  }
}

// File names that a shell would take apart or take for options: each
// reaches its own file, and nothing runs.
TEST(HostileFileNames, AreFetchedDecodedAndMovedWhole) {
  const std::vector<std::string> names = {"a;touch PWNED", "$(touch PWNED)", "-rf", "x  y 'z'",
                                          "`touch PWNED`.txt", "pipe|tee PWNED"};
  WorkFolder f;
  const std::string dl = f.at("dl");
  fs::create_directory(dl);
  for (const std::string& n : names) write_file(n, "file " + n + "\n");
  const std::string data = fixture::payload(300, 26);
  write_file(dl + "/noname.$(touch PWNED)", fixture::uuencode("-decoded;rm x", data));
  FaultEnv env;
  RunState run(env);
  fetch_downloads(run, with_download(dl));
  EXPECT_EQ(read_file("_decoded;rm x"), data);
  move_new_files(run, with_download(dl));

  std::vector<std::string> in_dl = names;
  in_dl.push_back("_decoded;rm x");
  in_dl.push_back("noname.$(touch PWNED)");
  in_dl.push_back(".kestrune.index");  // which marks that one fetched
  std::sort(in_dl.begin(), in_dl.end());
  EXPECT_EQ(tree(dl), in_dl);
  for (const std::string& n : names) EXPECT_EQ(read_file(dl + "/" + n), "file " + n + "\n");
  EXPECT_EQ(tree(f.work()), std::vector<std::string>{"mlog"});
  EXPECT_EQ(env.err(), "");
}

}  // namespace
}  // namespace kestrune
