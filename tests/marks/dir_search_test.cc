#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "marks/dir_search.h"
#include "marks/done_marks.h"
#include "platform/env.h"
#include "platform/temp_folder.h"
#include "report/report.h"
#include "support/fault_env.h"
#include "support/marks_on_disk.h"

namespace kestrune::platform_test {
namespace {

std::vector<std::string> offered(DirSearch& search) {
  std::vector<std::string> names;
  FoundFile f;
  while (search.next(&f)) names.push_back(f.name);
  return names;
}

// The search reads marks through a run's DoneMarks over the real port.
class DirSearchOffersTest : public InTempFolder {
 protected:
  Report report_{Env::posix()};
  DoneMarks marks_{Env::posix(), report_};
};

TEST_F(DirSearchOffersTest, OnlyVisibleRegularFilesMatchingThePatternAsNamedOnDisk) {
  write_file("A.PLX", "a");
  write_file("b.plx", "b");
  write_file("C.Plx", "c");
  write_file("I.TXT", "i");
  write_file(".H.PLX", "hidden");
  make_folder("D.PLX");
  make_symlink("A.PLX", "E.PLX");
  make_symlink("missing", "F.PLX");
  make_symlink("D.PLX", "G.PLX");
  make_fifo("J.PLX");
  DirSearch search(Env::posix(), marks_, ".", "*.plx");
  EXPECT_EQ(offered(search), (std::vector<std::string>{"A.PLX", "C.Plx", "b.plx"}));
  EXPECT_TRUE(search.status().ok());
}

TEST_F(DirSearchOffersTest, NamesOfAnotherFolderWithoutTheFolderAndTheirArchiveAttribute) {
  make_folder("dl");
  write_file("dl/noname.1", "one");
  write_file("dl/NONAME", "two");
  write_file("dl/noname.2", "three");
  write_file("dl/other", "four");
  write_file("noname.3", "here, not in dl");
  ASSERT_TRUE(marks_.clear_archive("dl/noname.1").ok());
  DirSearch search(Env::posix(), marks_, "dl", "noname.*");
  FoundFile f;
  ASSERT_TRUE(search.next(&f));
  EXPECT_EQ(f.name, "NONAME");
  EXPECT_TRUE(f.archive);
  ASSERT_TRUE(search.next(&f));
  EXPECT_EQ(f.name, "noname.1");
  EXPECT_FALSE(f.archive);
  ASSERT_TRUE(search.next(&f));
  EXPECT_EQ(f.name, "noname.2");
  EXPECT_TRUE(f.archive);
  EXPECT_FALSE(search.next(&f));
}

TEST_F(DirSearchOffersTest, ListingTakenAtFindFirstSoLaterChangesOfferNothingNew) {
  for (const char* name : {"A.PLX", "B.PLX", "C.PLX", "D.PLX"}) write_file(name, name);
  DirSearch search(Env::posix(), marks_, ".", "*.plx");
  FoundFile f;
  ASSERT_TRUE(search.next(&f));
  EXPECT_EQ(f.name, "A.PLX");
  // A is written back as a new file under its name, as the cycle does it;
  // B goes away, C becomes a folder, and a new message E arrives.
  write_file(".tmp", "converted");
  ASSERT_EQ(std::rename(".tmp", "A.PLX"), 0);
  ASSERT_EQ(std::remove("B.PLX"), 0);
  ASSERT_EQ(std::remove("C.PLX"), 0);
  make_folder("C.PLX");
  write_file("E.PLX", "late");
  EXPECT_EQ(offered(search), (std::vector<std::string>{"D.PLX"}));
}

TEST_F(DirSearchOffersTest, AFolderThatCannotBeListedOffersNothingAndSaysWhy) {
  DirSearch search(Env::posix(), marks_, "no-such-folder", "*.*");
  FoundFile f;
  EXPECT_FALSE(search.next(&f));
  EXPECT_FALSE(search.status().ok());
  EXPECT_EQ(search.status().message(), "No such file or directory");
}

// ---- The marks a search reads ----
//
// A search reads a file done by its folder index alone where the entry
// names the file's own inode, size and time, and looks at the index once:
// these catch an entry taken for another file, an index kept from an
// earlier search after another process changed it, and an attribute left
// unrepaired.

constexpr const char* kIndex = ".kestrune.index";
constexpr const char* kAttr = "user.kestrune.clear";

std::int64_t ns(const struct timespec& t) { return t.tv_sec * 1'000'000'000 + t.tv_nsec; }

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Writes the index again with its own bytes until its time is past the
// change time of every one of files, as a later run's write of it is
// (however coarse the file system's clock).
void rewrite_index_after(const std::vector<std::string>& files) {
  const std::string index = read_file(kIndex);
  for (int tries = 0; tries < 2000; ++tries) {
    write_file(kIndex, index);
    bool later = true;
    for (const std::string& f : files) later = later && ns(stat_of(f).st_ctim) < ns(stat_of(kIndex).st_mtim);
    if (later) return;
    usleep(1000);
  }
  FAIL() << "the clock did not move";
}

struct Offer {
  std::string name;
  bool archive;
  bool failed;
  std::string failure;
  bool operator==(const Offer&) const = default;
};

std::vector<Offer> offers(Env& env, DoneMarks& marks) {
  std::vector<Offer> all;
  DirSearch search(env, marks, ".", "*.PLX");
  FoundFile f;
  while (search.next(&f)) all.push_back({f.name, f.archive, f.failed, f.failure});
  return all;
}

using DirSearchMarksTest = InTempFolder;

TEST_F(DirSearchMarksTest, ADoneFolderCostsOneLookAtEachFileAndNoAttributeRead) {
  const std::vector<std::string> files = {"A.PLX", "B.PLX", "C.PLX"};
  for (const std::string& f : files) {
    write_file(f, "message " + f);
    ASSERT_TRUE(marks_on_disk::clear_archive(f).ok());
  }
  rewrite_index_after(files);
  FaultEnv env;
  Report report(env);
  DoneMarks marks(env, report);
  EXPECT_EQ(offers(env, marks), (std::vector<Offer>{{"A.PLX", false, false, ""},
                                                     {"B.PLX", false, false, ""},
                                                     {"C.PLX", false, false, ""}}));
  EXPECT_EQ(env.count(FaultOp::READ_XATTR), 0);
  // Each file once, and the folder and its index once for the search.
  EXPECT_EQ(env.count(FaultOp::STAMP), 3 + 2);
  EXPECT_EQ(env.count(FaultOp::KIND), 0);
  EXPECT_EQ(env.err(), "");
}

// Another file with the same name, size and time is not the file the entry
// names: put in place with another inode, without an attribute, its own
// bytes decide.
TEST_F(DirSearchMarksTest, AnIndexEntryNamesOnlyItsOwnInode) {
  write_file("A.PLX", "message1");
  ASSERT_TRUE(marks_on_disk::clear_archive("A.PLX").ok());
  const struct stat marked = stat_of("A.PLX");
  write_file("other", "message2");  // made while A's inode lives: another one
  const struct timespec times[2] = {marked.st_mtim, marked.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, "other", times, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_EQ(std::rename("other", "A.PLX"), 0);
  ASSERT_NE(stat_of("A.PLX").st_ino, marked.st_ino);
  rewrite_index_after({"A.PLX"});
  for (const bool read_only : {true, false}) {
    FaultEnv env;
    Report report(env);
    DoneMarks marks(env, report);
    if (read_only) marks.set_read_only();
    EXPECT_EQ(offers(env, marks), (std::vector<Offer>{{"A.PLX", true, false, ""}})) << read_only;
  }
}

// A run that removed or rewrote a file's attribute after the index was
// written leaves the file's inode changed since: the search reads the
// attribute and writes it back from the index.
TEST_F(DirSearchMarksTest, AnAttributeLostAfterTheIndexWasWrittenIsWrittenBack) {
  write_file("A.PLX", "message");
  ASSERT_TRUE(marks_on_disk::clear_archive("A.PLX").ok());
  const std::string record = mark_value("A.PLX");
  ASSERT_FALSE(record.empty());
  ASSERT_EQ(lremovexattr("A.PLX", kAttr), 0);
  FaultEnv env;
  Report report(env);
  DoneMarks marks(env, report);
  EXPECT_EQ(offers(env, marks), (std::vector<Offer>{{"A.PLX", false, false, ""}}));
  EXPECT_EQ(mark_value("A.PLX"), record);
}

// Each search looks at the index anew: what another process recorded
// between two searches (a run beside a status, which takes no lock) is
// seen, here a failed record of the same bytes, which only the index and
// the attribute written with it tell.
TEST_F(DirSearchMarksTest, WhatAnotherProcessRecordsBetweenTwoSearchesIsSeen) {
  write_file("A.PLX", "message");
  ASSERT_TRUE(marks_on_disk::clear_archive("A.PLX").ok());
  FaultEnv env;
  Report report(env);
  DoneMarks looking(env, report);
  looking.set_read_only();
  EXPECT_EQ(offers(env, looking), (std::vector<Offer>{{"A.PLX", false, false, ""}}));
  {
    FaultEnv other_env;
    Report other_report(other_env);
    DoneMarks other(other_env, other_report);
    ASSERT_TRUE(other.mark_file("A.PLX", "A.PLX", MarkKind::FAILED, "no decoder").ok());
  }
  EXPECT_EQ(offers(env, looking), (std::vector<Offer>{{"A.PLX", true, true, "no decoder"}}));
  EXPECT_EQ(env.err(), "");
}

}  // namespace
}  // namespace kestrune::platform_test
