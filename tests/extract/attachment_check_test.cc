// The check for a decoded attachment: the short form of its name, and where
// the file is looked for.
#include "extract/attachment_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.h"
#include "run/scratch_folder.h"

namespace kestrune {
namespace {

using scratch::put_file;
using scratch::ScratchFolder;

// Checks that an attachment name is cut to at most twelve characters and that a file on disk
// counts as the arrived attachment only under that short name. The first test compares strings
// alone. The others put files of chosen sizes in place and ask attachment_arrived, changing one
// condition at a time, so a refusal has a single cause. The 13-character case drops just the "i":
// "abcdefgh" plus "jklm".
TEST(AttachNameShortening, LongNamesKeepTheirFirstEightAndLastFourCharacters) {
  struct Case {
    const char* name;
    const char* expected;
  };
  for (const Case& c : {Case{"abcdefghijklm.zip", "abcdefgh.zip"},  // 17 characters
                        Case{"abcdefghijklm", "abcdefghjklm"},      // 13
                        Case{"abcdefgh.zip", "abcdefgh.zip"},       // exactly 12: unchanged
                        Case{"photo.gif", "photo.gif"},
                        Case{"", ""}}) {
    EXPECT_EQ(short_attach_name(c.name), c.expected) << c.name;
  }
}

class AttachmentFileLookup : public ::testing::Test {
 protected:
  Env& env_ = Env::posix();
  ScratchFolder folder_;
};

TEST_F(AttachmentFileLookup, TwoHundredBytesCountAndOneNinetyNineDoNot) {
  // 199 and 200 bytes sit on either side of the size limit, which is inclusive.
  put_file("a.zip", std::string(199, 'x'));
  EXPECT_FALSE(attachment_arrived(env_, "a.zip", ""));
  put_file("a.zip", std::string(200, 'x'));
  EXPECT_TRUE(attachment_arrived(env_, "a.zip", ""));
  EXPECT_FALSE(attachment_arrived(env_, "missing.zip", ""));
}

TEST_F(AttachmentFileLookup, ALongNameIsLookedForUnderItsShortForm) {
  // At 500 bytes this file is large enough, so only its unshortened name can make the lookup fail.
  put_file("abcdefghijklm.zip", std::string(500, 'x'));
  EXPECT_FALSE(attachment_arrived(env_, "abcdefghijklm.zip", ""));
  put_file("abcdefgh.zip", std::string(200, 'x'));
  EXPECT_TRUE(attachment_arrived(env_, "abcdefghijklm.zip", ""));
}

TEST_F(AttachmentFileLookup, TheDownloadFolderCountsOnlyWhenOneIsGiven) {
  std::filesystem::create_directory("dl");
  put_file("dl/report.zip", std::string(199, 'x'));
  EXPECT_FALSE(attachment_arrived(env_, "report.zip", "dl"));
  put_file("dl/report.zip", std::string(200, 'x'));
  EXPECT_TRUE(attachment_arrived(env_, "report.zip", "dl"));
  EXPECT_TRUE(attachment_arrived(env_, "report.zip", "dl/"));
  // The 200-byte file is still in dl, but an empty folder argument keeps the lookup out of it.
  EXPECT_FALSE(attachment_arrived(env_, "report.zip", ""));
}

TEST_F(AttachmentFileLookup, KestrunesOwnFilesAndMessagesNeverCountAsTheAttachment) {
  std::filesystem::create_directory("dl");
  for (const char* name : {"kestrune.mm", "KESTRUNE.TMP", "mlog", "OTHER.PLX", "b.plx"}) {
    // Both places get a file well over 200 bytes, so neither size nor absence can explain the
    // refusal; only the name can.
    put_file(name, std::string(1000, 'x'));
    put_file(std::string("dl/") + name, std::string(1000, 'x'));
    EXPECT_FALSE(attachment_arrived(env_, name, "dl")) << name;
  }
}

TEST_F(AttachmentFileLookup, OnlyARegularFileOfTheFolderCounts) {
  put_file("big.bin", std::string(1000, 'x'));
  // The link's target would pass by size, so a check that followed links would wrongly accept it.
  std::filesystem::create_symlink("big.bin", "link.gif");
  EXPECT_FALSE(attachment_arrived(env_, "link.gif", ""));
  std::filesystem::create_directory("dir.gif");
  EXPECT_FALSE(attachment_arrived(env_, "dir.gif", ""));
  std::filesystem::create_directory("sub");
  // The file itself is regular and big enough; the refusal comes from the slash in the requested
  // name.
  put_file("sub/in.gif", std::string(1000, 'x'));
  EXPECT_FALSE(attachment_arrived(env_, "sub/in.gif", ""));
}

}  // namespace
}  // namespace kestrune
