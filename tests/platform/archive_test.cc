/*
 * Exercises the done-mark that plays the part of an archive attribute, on real files through
 * Env::posix(). Clearing the attribute records the file's inode, size and modification time in
 * user.kestrune.clear on the file itself; reading it compares that record with the file as it
 * stands. The attribute therefore reads as set whenever the record is absent, garbled or no longer
 * fits. Later tests put the mark on a file still open for writing, try links and missing names,
 * and probe whether a folder's file system can hold such marks.
 */
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/temp_folder.h"

namespace kestrune::platform_test {
namespace {

Env& env() { return Env::posix(); }

// The span only borrows the characters, so the string behind it has to outlive the call that uses
// it.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

using ArchiveMarkTest = InTempFolder;

TEST_F(ArchiveMarkTest, ANewFileIsSetAndClearingRecordsInodeSizeAndTime) {
  write_file("A.PLX", "message");
  EXPECT_TRUE(env().archive_set("A.PLX"));
  ASSERT_TRUE(env().clear_archive("A.PLX").ok());
  EXPECT_FALSE(env().archive_set("A.PLX"));
  struct stat st;
  ASSERT_EQ(lstat("A.PLX", &st), 0);
  char expected[128];
  // The fraction is padded to nine digits, so 5 nanoseconds reads .000000005 and not .5; size=7 is
  // the length of "message".
  std::snprintf(expected, sizeof expected, "ino=%ju size=7 mtime=%jd.%09ld", static_cast<std::uintmax_t>(st.st_ino),
                static_cast<std::intmax_t>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
  EXPECT_EQ(mark_value("A.PLX"), expected);
}

struct AfterClear {
  const char* what;
  std::function<void()> change;  // done to A.PLX after it was cleared
  const char* read_as;           // the name then read
  bool set;
};

TEST_F(ArchiveMarkTest, WritesTruncationsAndRecreationSetItAgainRenamesKeepItClear) {
  // Each row breaks at most one thing the record relies on, so a failing row points at the part of
  // the comparison that went wrong.
  const AfterClear cases[] = {
      {"nothing", [] {}, "A.PLX", false},
      {"renamed", [] { ASSERT_EQ(std::rename("A.PLX", "B.PLX"), 0); }, "B.PLX", false},
      {"appended to", [] { append_file("A.PLX", "x"); }, "A.PLX", true},
      {"rewritten in place, same size",
       [] {
         // "r+b" opens without truncating: the inode and the 7 bytes of length stay, and only the
         // modification time can give the change away.
         FILE* f = std::fopen("A.PLX", "r+b");
         ASSERT_NE(f, nullptr);
         std::fputs("MESSAGE", f);
         std::fclose(f);
       },
       "A.PLX", true},
      {"truncated", [] { ASSERT_EQ(truncate("A.PLX", 3), 0); }, "A.PLX", true},
      {"deleted and created anew with the same bytes",
       [] {
         // The mark goes with the deleted inode. The new file carries none, though its bytes, size
         // and backdated time equal the old one's.
         ASSERT_EQ(std::remove("A.PLX"), 0);
         write_file("A.PLX", "message");
         backdate("A.PLX");
       },
       "A.PLX", true},
      {"its mark replaced by garbage",
       [] { ASSERT_EQ(lsetxattr("A.PLX", "user.kestrune.clear", "garbage", 7, 0), 0); }, "A.PLX", true},
      {"its mark copied to a twin of the same size and time",
       [] {
         // Size and time agree with the copied record, which leaves the inode number alone to show
         // that the mark belongs to another file.
         write_file("B.PLX", "message");
         backdate("B.PLX");
         const std::string mark = mark_value("A.PLX");
         ASSERT_EQ(lsetxattr("B.PLX", "user.kestrune.clear", mark.data(), mark.size(), 0), 0);
       },
       "B.PLX", true},
  };
  for (const AfterClear& c : cases) {
    SCOPED_TRACE(c.what);
    // Both names are removed because the renamed and the twin rows leave a B.PLX, and a kept A.PLX
    // could carry over its old mark.
    std::remove("A.PLX");
    std::remove("B.PLX");
    write_file("A.PLX", "message");
    // Long past, so that a write now is bound to move the time on.
    backdate("A.PLX");
    ASSERT_TRUE(env().clear_archive("A.PLX").ok());
    c.change();
    EXPECT_EQ(env().archive_set(c.read_as), c.set);
  }
}

TEST_F(ArchiveMarkTest, AMarkPutOnAnOpenFileSurvivesTheRenameButNotALaterAppend) {
  std::unique_ptr<WritableFile> f;
  // A rename changes neither inode, size nor modification time, so a mark made under the temporary
  // name holds under the final one.
  ASSERT_TRUE(env().create_new(".t", &f).ok());
  ASSERT_TRUE(f->append(bytes_of("converted")).ok());
  ASSERT_TRUE(f->clear_archive().ok());
  ASSERT_TRUE(f->close().ok());
  ASSERT_TRUE(env().rename(".t", "A.PLX").ok());
  EXPECT_FALSE(env().archive_set("A.PLX"));

  ASSERT_TRUE(env().create_new(".u", &f).ok());
  ASSERT_TRUE(f->append(bytes_of("first")).ok());
  ASSERT_TRUE(f->clear_archive().ok());
  // The record says 5 bytes for "first"; this append makes the file 14 bytes long, so clearing
  // must come after the last write.
  ASSERT_TRUE(f->append(bytes_of(" and more")).ok());
  ASSERT_TRUE(f->close().ok());
  EXPECT_TRUE(env().archive_set(".u"));
}

TEST_F(ArchiveMarkTest, NeverMarkedThroughASymbolicLink) {
  write_file("T.PLX", "target");
  make_symlink("T.PLX", "L.PLX");
  const Status s = env().clear_archive("L.PLX");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "not a regular file");
  EXPECT_EQ(mark_value("T.PLX"), "");
  EXPECT_TRUE(env().archive_set("T.PLX"));
  // A link to a cleared file reads as set: the link is not followed.
  ASSERT_TRUE(env().clear_archive("T.PLX").ok());
  EXPECT_TRUE(env().archive_set("L.PLX"));
}

TEST_F(ArchiveMarkTest, AMissingFileReadsAsSetAndCannotBeCleared) {
  EXPECT_TRUE(env().archive_set("none"));
  const Status s = env().clear_archive("none");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "No such file or directory");
}

using ArchiveSupportTest = InTempFolder;

TEST_F(ArchiveSupportTest, HoldsOnThisFolderAndLeavesNothingBehind) {
  write_file("A.PLX", "a");
  EXPECT_TRUE(env().check_archive_support(".").ok());
  EXPECT_TRUE(env().check_archive_support(folder()).ok());
  EXPECT_EQ(tree("."), (std::vector<std::string>{"A.PLX"}));
  EXPECT_EQ(mark_value("A.PLX"), "");
}

TEST_F(ArchiveSupportTest, AMissingFolderFails) {
  const Status s = env().check_archive_support("no-such-folder");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "cannot make a probe file: No such file or directory");
}

// ramfs keeps no user extended attributes; it is mounted in a mount
// namespace of this test process alone.
TEST_F(ArchiveSupportTest, FailsWhereTheFileSystemKeepsNoUserAttributes) {
  // The new namespace inherits shared propagation, so everything under / is made private first;
  // otherwise the mount below could spread to the rest of the system. Without the privilege for
  // this the test is skipped.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "cannot make a mount namespace: " << std::strerror(errno);
  make_folder("ram");
  if (mount("kestrune-test", "ram", "ramfs", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount ramfs: " << std::strerror(errno);
  const Status s = env().check_archive_support("ram");
  // The listing is taken before the unmount, after which the folder would look empty whatever the
  // probe had left in it.
  std::vector<std::string> left = tree("ram");
  umount("ram");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "the file system keeps no user extended attributes: Operation not supported");
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrune::platform_test
