// The check for a decoded attachment: the short form of its name, and where
// the file is looked for.
#include "run/attachment_check.h"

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

TEST(AttachNameShortening, LongNamesKeepTheirFirstEightAndLastFourCharacters) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // The last four are counted by position, not by extension: the 13-character name has no dot, and
  // only its "i" is dropped, leaving "abcdefgh" + "jklm".
  for (const Case& c : {Case{"abcdefghijklm.zip", "abcdefgh.zip"},  // 17 characters
                        Case{"abcdefghijklm", "abcdefghjklm"},      // 13
                        Case{"abcdefgh.zip", "abcdefgh.zip"},       // exactly 12: unchanged
                        Case{"photo.gif", "photo.gif"},
                        Case{"", ""}}) {
    EXPECT_EQ(short_attach_name(c.name), c.expected) << c.name;
  }
}

// GoogleTest builds a new fixture for each test, so a file put by one test cannot satisfy the
// lookup in another.
class AttachmentFileLookup : public ::testing::Test {
 protected:
  Env& env_ = Env::posix();
  ScratchFolder folder_;
};

TEST_F(AttachmentFileLookup, TwoHundredBytesCountAndOneNinetyNineDoNot) {
  // The same name is written twice and only its size changes, so the limit alone turns the answer.
  // The empty list means no stored name is on offer.
  put_file("a.zip", std::string(199, 'x'));
  EXPECT_FALSE(attachment_arrived(env_, {}, "a.zip"));
  put_file("a.zip", std::string(200, 'x'));
  EXPECT_TRUE(attachment_arrived(env_, {}, "a.zip"));
  EXPECT_FALSE(attachment_arrived(env_, {}, "missing.zip"));
}

TEST_F(AttachmentFileLookup, ALongNameIsLookedForUnderItsShortForm) {
  // At 500 bytes this file is large enough to count, so the refusal comes from its name: the
  // lookup wants "abcdefgh.zip".
  put_file("abcdefghijklm.zip", std::string(500, 'x'));
  EXPECT_FALSE(attachment_arrived(env_, {}, "abcdefghijklm.zip"));
  put_file("abcdefgh.zip", std::string(200, 'x'));
  EXPECT_TRUE(attachment_arrived(env_, {}, "abcdefghijklm.zip"));
}

TEST_F(AttachmentFileLookup, TheNameTheDecoderStoredTheFileUnderIsLookedAtFirst) {
  // Each pair is the original name, then the name on disk. The unrelated first entry is 300 bytes,
  // so a lookup that took any stored file would wrongly succeed below.
  const std::vector<StoredFile> stored = {{"other.txt", "other.txt"},
                                          {"My Photo.gif", "My_Photo.gif"}};
  put_file("other.txt", std::string(300, 'x'));
  put_file("My_Photo.gif", std::string(199, 'x'));
  EXPECT_FALSE(attachment_arrived(env_, stored, "My Photo.gif"));
  put_file("My_Photo.gif", std::string(200, 'x'));
  EXPECT_TRUE(attachment_arrived(env_, stored, "My Photo.gif"));
  // A file stored for another original name does not count for this one.
  EXPECT_FALSE(attachment_arrived(env_, stored, "Holiday.gif"));
}

TEST_F(AttachmentFileLookup, KestrunesOwnFilesAndMessagesNeverCountAsTheAttachment) {
  // None of these names exceeds 12 characters, so shortening leaves them alone, and 1000 bytes
  // rules out size as the cause.
  for (const char* name : {"kestrune.mm", "KESTRUNE.TMP", "mlog", "OTHER.PLX", "b.plx"}) {
    put_file(name, std::string(1000, 'x'));
    EXPECT_FALSE(attachment_arrived(env_, {}, name)) << name;
  }
  // The file the decoder stored for such a name (under a fresh one) counts.
  const std::vector<StoredFile> stored = {{"kestrune.mm", "kestrune.mm.1"}};
  // This stored name has 13 characters and would shorten to "kestrunemm.1", which does not exist:
  // stored names are used whole.
  put_file("kestrune.mm.1", std::string(200, 'x'));
  EXPECT_TRUE(attachment_arrived(env_, stored, "kestrune.mm"));
}

TEST_F(AttachmentFileLookup, OnlyARegularFileOfThisFolderCounts) {
  put_file("big.bin", std::string(1000, 'x'));
  // The link's target would count by itself, so following the link would give true.
  std::filesystem::create_symlink("big.bin", "link.gif");
  EXPECT_FALSE(attachment_arrived(env_, {}, "link.gif"));
  std::filesystem::create_directory("dir.gif");
  EXPECT_FALSE(attachment_arrived(env_, {}, "dir.gif"));
  std::filesystem::create_directory("sub");
  put_file("sub/in.gif", std::string(1000, 'x'));
  EXPECT_FALSE(attachment_arrived(env_, {}, "sub/in.gif"));
  // Being listed as stored does not lift the rule about the folder.
  const std::vector<StoredFile> elsewhere = {{"x.gif", "sub/in.gif"}};
  EXPECT_FALSE(attachment_arrived(env_, elsewhere, "x.gif"));
}

}  // namespace
}  // namespace kestrune
