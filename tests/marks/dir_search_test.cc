#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "marks/dir_search.h"
#include "marks/done_marks.h"
#include "platform/env.h"
#include "platform/temp_folder.h"
#include "report/report.h"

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

}  // namespace
}  // namespace kestrune::platform_test
