// The store of originals: an original is kept by a link to the message's
// own inode (a copy where no link can be made), never from a message that
// changed; its entry checks its bytes; the retention drops only what no
// record names and what is old enough. And the record that names an
// original: written in both records, read back from either, the older
// record without it still read; a read-only lookup writes nothing.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "marks/done_mark.h"
#include "marks/done_marks.h"
#include "marks/originals.h"
#include "platform/content_hash.h"
#include "platform/env.h"
#include "platform/temp_folder.h"
#include "report/report.h"
#include "support/fault_env.h"

namespace kestrune::platform_test {
namespace {

constexpr const char* kStore = ".kestrune.originals";

ContentHash hash_of(std::string_view bytes) {
  ContentHasher hasher;
  hasher.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return hasher.digest();
}

std::string entry_of(std::string_view bytes) { return std::string(kStore) + "/" + hash_hex(hash_of(bytes)); }

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

FileStamp stamp_of(Env& env, const std::string& path) {
  FileStamp st;
  EXPECT_TRUE(env.stamp(path, &st).ok()) << path;
  return st;
}

using OriginalStoreTest = InTempFolder;

TEST_F(OriginalStoreTest, KeepsTheMessagesOwnInodeOnceAndCopiesWhereNoLinkCanBeMade) {
  write_file("A.PLX", "original bytes");
  write_file("B.PLX", "other bytes");
  FaultEnv env;
  OriginalStore store(env, ".");
  Kept kept = Kept::CHANGED;
  ASSERT_TRUE(store.keep("A.PLX", hash_of("original bytes"), stamp_of(env, "A.PLX"), &kept).ok());
  EXPECT_EQ(kept, Kept::LINKED);
  EXPECT_EQ(stat_of(entry_of("original bytes")).st_ino, stat_of("A.PLX").st_ino);
  EXPECT_EQ(stat_of(kStore).st_mode & 0777, 0700u);  // private mail stays private
  // Equal bytes are kept once.
  write_file("C.PLX", "original bytes");
  ASSERT_TRUE(store.keep("C.PLX", hash_of("original bytes"), stamp_of(env, "C.PLX"), &kept).ok());
  EXPECT_EQ(kept, Kept::ALREADY);

  // An entry of those bytes that lost them is made anew.
  write_file("D.PLX", "other bytes");
  ASSERT_TRUE(store.keep("D.PLX", hash_of("other bytes"), stamp_of(env, "D.PLX"), &kept).ok());
  ASSERT_EQ(kept, Kept::LINKED);
  write_file("D.PLX", "other byteZ");  // in place: the entry's bytes change too
  write_file("E.PLX", "other bytes");
  ASSERT_TRUE(store.keep("E.PLX", hash_of("other bytes"), stamp_of(env, "E.PLX"), &kept).ok());
  EXPECT_EQ(kept, Kept::LINKED);
  EXPECT_EQ(read_file(entry_of("other bytes")), "other bytes");
  std::remove(entry_of("other bytes").c_str());

  // Another file system (or none with hard links): the bytes are copied.
  env.inject({.op = FaultOp::LINK, .times = 0, .err = EXDEV});
  ASSERT_TRUE(store.keep("B.PLX", hash_of("other bytes"), stamp_of(env, "B.PLX"), &kept).ok());
  EXPECT_EQ(kept, Kept::COPIED);
  EXPECT_NE(stat_of(entry_of("other bytes")).st_ino, stat_of("B.PLX").st_ino);
  EXPECT_EQ(read_file(entry_of("other bytes")), "other bytes");
  // The store made by the first keep counts as looked at by the retention.
  EXPECT_EQ(tree(kStore), (std::vector<std::string>{".last-prune", hash_hex(hash_of("original bytes")),
                                                     hash_hex(hash_of("other bytes"))}));
  std::string why;
  EXPECT_EQ(store.check(hash_of("other bytes"), &why), EntryCheck::GOOD) << why;
}

TEST_F(OriginalStoreTest, AMessageChangedSinceItsConversionBeganLeavesNothingInTheStore) {
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "linked" : "copied");
    write_file("A.PLX", "original bytes");
    FaultEnv env;
    if (!links) env.inject({.op = FaultOp::LINK, .times = 0, .err = EPERM});
    const FileStamp at_start = stamp_of(env, "A.PLX");
    append_file("A.PLX", " and more");
    OriginalStore store(env, ".");
    Kept kept = Kept::LINKED;
    ASSERT_TRUE(store.keep("A.PLX", hash_of("original bytes"), at_start, &kept).ok());
    EXPECT_EQ(kept, Kept::CHANGED);
    struct stat st {};
    EXPECT_NE(lstat(entry_of("original bytes").c_str(), &st), 0);
    EXPECT_NE(lstat(entry_of("original bytes and more").c_str(), &st), 0);
  }
}

TEST_F(OriginalStoreTest, AnEntryThatLostItsBytesOrIsGoneIsToldApart) {
  write_file("A.PLX", "original bytes");
  FaultEnv env;
  OriginalStore store(env, ".");
  Kept kept;
  ASSERT_TRUE(store.keep("A.PLX", hash_of("original bytes"), stamp_of(env, "A.PLX"), &kept).ok());
  write_file("A.PLX", "original byteZ");  // the same inode: the entry changes with it
  std::string why;
  EXPECT_EQ(store.check(hash_of("original bytes"), &why), EntryCheck::DAMAGED);
  EXPECT_EQ(why, "its kept original " + entry_of("original bytes") +
                     " is damaged: its bytes are not those it was kept with");
  EXPECT_EQ(store.check(hash_of("never kept"), &why), EntryCheck::MISSING);
  EXPECT_EQ(why, "its kept original " + entry_of("never kept") + " is missing");
  // A link in place of the store is not followed, whatever it leads to.
  make_folder("elsewhere");
  write_file("elsewhere/" + hash_hex(hash_of("original bytes")), "original bytes");
  std::filesystem::remove_all(kStore);
  make_symlink("elsewhere", kStore);
  EXPECT_EQ(store.check(hash_of("original bytes"), &why), EntryCheck::MISSING);
  EXPECT_EQ(why, "its kept original " + entry_of("original bytes") + " is missing: " + kStore + " is not a folder");
  Kept kept2;
  write_file("B.PLX", "b");
  EXPECT_FALSE(store.keep("B.PLX", hash_of("b"), stamp_of(env, "B.PLX"), &kept2).ok());
  EXPECT_EQ(tree("elsewhere").size(), 1u);
}

TEST_F(OriginalStoreTest, RetentionDropsOnlyOldEntriesThatNoRecordNames) {
  FaultEnv env;
  OriginalStore store(env, ".");
  for (const char* bytes : {"named", "unnamed"}) {
    write_file(bytes, bytes);
    Kept kept;
    ASSERT_TRUE(store.keep(bytes, hash_of(bytes), stamp_of(env, bytes), &kept).ok());
  }
  write_file(std::string(kStore) + "/.keep-abcdefgh", "a copy a stopped run left");
  const std::int64_t stored = stat_of(entry_of("unnamed")).st_ctim.tv_sec;
  int asked = 0;
  const auto named = [&asked] {
    ++asked;
    return std::set<std::string>{hash_hex(hash_of("named"))};
  };
  // Within the 30 days: the records are not even looked up.
  store.prune(named, stored + DROP_AFTER_SECONDS - 60);
  EXPECT_EQ(asked, 0);
  const std::vector<std::string> kept_both = {".last-prune", hash_hex(hash_of("named")), hash_hex(hash_of("unnamed"))};
  std::vector<std::string> expected = kept_both;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree(kStore), expected);  // the copy under way went; the look is dated
  // Less than a day after the last look: not looked at again.
  const std::int64_t looked = stat_of(std::string(kStore) + "/.last-prune").st_mtim.tv_sec;
  write_file(std::string(kStore) + "/.keep-ijklmnop", "another copy a stopped run left");
  store.prune(named, looked + PRUNE_EVERY_SECONDS - 60);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(tree(kStore).size(), 4u);  // that copy too: the store was not looked at
  store.prune(named, stored + DROP_AFTER_SECONDS + 60);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(tree(kStore), (std::vector<std::string>{".last-prune", hash_hex(hash_of("named"))}));
}

// ---- The record that names the original ----

using OriginalRecordTest = InTempFolder;

TEST_F(OriginalRecordTest, BothRecordsNameTheOriginalAndAnOlderRecordIsStillRead) {
  write_file("A.PLX", "converted");
  const ContentHash original = hash_of("original");
  {
    FaultEnv env;
    Report report(env);
    ASSERT_TRUE(DoneMarks(env, report)
                    .mark_file("A.PLX", "A.PLX", MarkKind::DONE, {}, nullptr, IndexWrite::NOW, &original)
                    .ok());
  }
  char value[512];
  const ssize_t n = lgetxattr("A.PLX", "user.kestrune.clear", value, sizeof value);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(std::string(value, static_cast<std::size_t>(n)).ends_with(" orig=" + hash_hex(original)));
  const std::string index = read_file(".kestrune.index");
  EXPECT_NE(index.find("done " + hash_hex(hash_of("converted")) + " orig=" + hash_hex(original) + " "),
            std::string::npos);
  for (const bool attribute : {true, false}) {
    SCOPED_TRACE(attribute ? "from the attribute" : "from the index alone (cp -r)");
    if (!attribute) lremovexattr("A.PLX", "user.kestrune.clear");
    FaultEnv env;
    Report report(env);
    const MarkView view = DoneMarks(env, report).inspect("A.PLX");
    EXPECT_EQ(view.state, MarkState::DONE);
    ASSERT_TRUE(view.original.has_value());
    EXPECT_EQ(*view.original, original);
  }

  // A record made before originals were kept: done, naming none.
  write_file("B.PLX", "converted long ago");
  FaultEnv env;
  Report report(env);
  DoneMarks marks(env, report);
  ASSERT_TRUE(marks.clear_archive("B.PLX").ok());
  const MarkView view = marks.inspect("B.PLX");
  EXPECT_EQ(view.state, MarkState::DONE);
  EXPECT_FALSE(view.original.has_value());
  EXPECT_EQ(env.err(), "");
}

// A message that waited for its attachment is marked done when it comes,
// its bytes as they were: its record still names its original, in both
// records.
TEST_F(OriginalRecordTest, AWaitingMessageMarkedDoneKeepsTheOriginalItsRecordNamed) {
  write_file("A.PLX", "converted, naming report.zip");
  const ContentHash original = hash_of("original");
  {
    FaultEnv env;
    Report report(env);
    ASSERT_TRUE(DoneMarks(env, report)
                    .mark_file("A.PLX", "A.PLX", MarkKind::WAITING, "report.zip", nullptr, IndexWrite::NOW, &original)
                    .ok());
  }
  {
    FaultEnv env;
    Report report(env);
    ASSERT_TRUE(DoneMarks(env, report).clear_archive("A.PLX").ok());
  }
  for (const bool attribute : {true, false}) {
    SCOPED_TRACE(attribute ? "from the attribute" : "from the index alone");
    if (!attribute) lremovexattr("A.PLX", "user.kestrune.clear");
    FaultEnv env;
    Report report(env);
    const MarkView view = DoneMarks(env, report).inspect("A.PLX");
    EXPECT_EQ(view.state, MarkState::DONE);
    ASSERT_TRUE(view.original.has_value());
    EXPECT_EQ(*view.original, original);
  }
}

TEST_F(OriginalRecordTest, AReadOnlyLookupOfATouchedFileWritesNoRecord) {
  write_file("A.PLX", "converted");
  {
    FaultEnv env;
    Report report(env);
    ASSERT_TRUE(DoneMarks(env, report).clear_archive("A.PLX").ok());
  }
  backdate("A.PLX");  // a new time: a normal lookup would bring both records up to date
  FaultEnv env;
  Report report(env);
  DoneMarks marks(env, report);
  marks.set_read_only();
  int writes = 0;
  env.set_hook([&writes](FaultOp op, const std::string&) {
    writes += op == FaultOp::WRITE_XATTR || op == FaultOp::CREATE_NEW || op == FaultOp::RENAME;
  });
  EXPECT_EQ(marks.inspect("A.PLX").state, MarkState::DONE);
  EXPECT_FALSE(marks.archive_set("A.PLX"));
  marks.save_marks();
  EXPECT_EQ(writes, 0);
  EXPECT_FALSE(marks.clear_archive("A.PLX").ok());
}

}  // namespace
}  // namespace kestrune::platform_test
