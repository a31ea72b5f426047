// The done-mark: a file reads as done exactly while its bytes are those it
// had when it was marked, whichever of its two records (the extended
// attribute, the folder index) survived; a file whose size and time still
// match is not read; the old attribute form still counts.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "marks/done_mark.h"
#include "marks/done_marks.h"
#include "platform/env.h"
#include "platform/temp_folder.h"
#include "report/report.h"
#include "support/fault_env.h"
#include "support/marks_on_disk.h"

namespace kestrune::platform_test {
namespace {

// The tests reach this attribute with the raw system calls, past DoneMarks, so they can drop or
// forge one record while the other stays. Linux lets ordinary processes set attributes on regular
// files under the user. prefix.
constexpr const char* kAttr = "user.kestrune.clear";
constexpr const char* kIndex = ".kestrune.index";

// A view without a copy: the characters must outlive the span. The callers here pass string
// literals, which do.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The expected hash comes straight from the library, so the tests do not trust the code they
// check. The high half goes first, each half padded to 16 digits: 32 digits and the closing null
// fill the 33 bytes.
std::string hash_of(std::string_view bytes) {
  const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
  char text[33];
  std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, h.high64, h.low64);
  return text;
}

// lstat describes a link itself and not its target, as the marks do. The check is an EXPECT
// because gtest's ASSERT cannot return from a function with a value; after a failure the caller
// gets an all-zero stat.
struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::string time_of(const struct stat& st) {
  char text[48];
  // The nanoseconds keep their leading zeros: 5 ns after second 12 gives 12.000000005, not 12.5,
  // which would be another time.
  std::snprintf(text, sizeof text, "%jd.%09ld", static_cast<std::intmax_t>(st.st_mtim.tv_sec),
                static_cast<long>(st.st_mtim.tv_nsec));
  return text;
}

// The index lines between its header and its checksum line.
std::vector<std::string> index_entries(const std::string& dir = ".") {
  std::istringstream in(read_file(dir + "/" + kIndex));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The size is tested first, since front and back need a line to look at. A header and an end
  // line with nothing between them are a valid index and give an empty list.
  if (lines.size() < 2 || lines.front() != "kestrune index 1" || !lines.back().starts_with("end ")) return {"bad"};
  return {lines.begin() + 1, lines.end() - 1};
}

// The result is dropped on purpose, so a file that has no such attribute is no error here.
void remove_attr(const std::string& path) { lremovexattr(path.c_str(), kAttr); }

void put_attr(const std::string& path, const std::string& value) {
  // Flags of 0 create the attribute or replace one already there. A failed ASSERT leaves this
  // helper alone, and the calling test runs on.
  ASSERT_EQ(lsetxattr(path.c_str(), kAttr, value.data(), value.size(), 0), 0) << path;
}

// Paths the env opened for reading, in order.
std::vector<std::string> reads_by(FaultEnv& env, const std::function<void()>& what) {
  std::vector<std::string> paths;
  env.set_hook([&](FaultOp op, const std::string& path) {
    if (op == FaultOp::OPEN_READ) paths.push_back(path);
  });
  what();
  // The hook holds a reference to the local list, so it must be gone before the function returns.
  // Opens made outside what are not counted either.
  env.set_hook(nullptr);
  return paths;
}

using ArchiveMarkTest = InTempFolder;

TEST_F(ArchiveMarkTest, ClearingRecordsTheBytesInTheAttributeAndTheFolderIndex) {
  write_file("A.PLX", "message");
  FaultEnv env;
  Report report(env);
  DoneMarks marks(env, report);
  // A file without any record reads as set, meaning still to be done.
  EXPECT_TRUE(marks.archive_set("A.PLX"));
  ASSERT_TRUE(marks.clear_archive("A.PLX").ok());
  EXPECT_FALSE(marks.archive_set("A.PLX"));
  const struct stat st = stat_of("A.PLX");
  const std::string hash = hash_of("message");
  EXPECT_EQ(mark_value("A.PLX"), "xxh3=" + hash + " size=7 mtime=" + time_of(st));
  // The fields are kind, hash, inode, size, time, length of the name, name. For A.PLX with the
  // bytes "message" the size is 7 and the length 5.
  EXPECT_EQ(index_entries(), std::vector<std::string>{"done " + hash + " " + std::to_string(st.st_ino) +
                                                       " 7 " + time_of(st) + " 5 A.PLX"});
  // The index is the one new file: writing it must leave no temporary file beside it.
  EXPECT_EQ(tree("."), (std::vector<std::string>{kIndex, "A.PLX"}));
  EXPECT_EQ(env.err(), "");
}

// The failed record names the bytes that could not give their attachment
// and the reason, in both records; either alone reads as failed, and only
// for those bytes, never as done.
TEST_F(ArchiveMarkTest, AFailedRecordHoldsItsReasonAndMatchesOnlyTheSameBytes) {
  write_file("A.PLX", "message");
  FaultEnv env;
  Report report(env);
  DoneMarks marks(env, report);
  const std::string reason = "munpack warning: Premature EOF";
  ASSERT_TRUE(marks.mark_file("A.PLX", "A.PLX", MarkKind::FAILED, reason).ok());
  const struct stat st = stat_of("A.PLX");
  const std::string hash = hash_of("message");
  EXPECT_EQ(mark_value("A.PLX"), "failed xxh3=" + hash + " size=7 mtime=" + time_of(st) + "\n" + reason);
  // A failed line goes on after the name with the length of the reason and the reason itself. Here
  // that is 30, counting the spaces.
  EXPECT_EQ(index_entries(), std::vector<std::string>{"failed " + hash + " " + std::to_string(st.st_ino) + " 7 " +
                                                       time_of(st) + " 5 A.PLX 30 " + reason});
  // Each pass takes one record away, asks a fresh DoneMarks that remembers nothing of the marking,
  // and puts both records back for the next pass.
  for (const char* alone : {"the attribute", "the index"}) {
    SCOPED_TRACE(alone);
    const std::string attr = mark_value("A.PLX");
    const std::string index = read_file(kIndex);
    if (std::string_view(alone) == "the attribute") ASSERT_EQ(std::remove(kIndex), 0);
    else remove_attr("A.PLX");
    FaultEnv fresh_env;
    Report fresh_report(fresh_env);
    DoneMarks fresh(fresh_env, fresh_report);
    std::string said;
    EXPECT_EQ(fresh.mark_state("A.PLX", &said), MarkState::FAILED);
    EXPECT_EQ(said, reason);
    // Failed is neither done nor waiting: the archive flag stays set, though a reason is known.
    // The waiting call also takes a null pointer where the name is not wanted.
    EXPECT_TRUE(fresh.archive_set("A.PLX"));
    EXPECT_FALSE(fresh.waiting("A.PLX", nullptr));
    EXPECT_EQ(fresh_env.err(), "");
    put_attr("A.PLX", attr);
    write_file(kIndex, index);
  }
  append_file("A.PLX", "x");  // saved anew: other bytes
  EXPECT_EQ(marks.mark_state("A.PLX"), MarkState::NEW);
  ASSERT_TRUE(marks.clear_archive("A.PLX").ok());  // and once converted, done
  EXPECT_EQ(marks.mark_state("A.PLX"), MarkState::DONE);
}

struct AfterClear {
  const char* what;
  // An ASSERT that fails in here ends the lambda alone; the checks after it still run for that
  // case.
  std::function<void()> change;  // done to A.PLX after it was cleared
  const char* read_as;           // the name then read
  // What archive_set must then say: true where the file has to be done again.
  bool set;
};

TEST_F(ArchiveMarkTest, OnlyAChangeOfTheBytesSetsItAgain) {
  const AfterClear cases[] = {
      {"nothing", [] {}, "A.PLX", false},
      {"touched", [] { ASSERT_EQ(utimensat(AT_FDCWD, "A.PLX", nullptr, 0), 0); }, "A.PLX", false},
      {"deleted and written anew with the same bytes",
       [] {
         // The new file has no attribute, so the index entry under the same name has to vouch for
         // it, by the hash of its bytes.
         ASSERT_EQ(std::remove("A.PLX"), 0);
         write_file("A.PLX", "message");
       },
       "A.PLX", false},
      {"renamed", [] { ASSERT_EQ(std::rename("A.PLX", "B.PLX"), 0); }, "B.PLX", false},
      {"its attribute removed", [] { remove_attr("A.PLX"); }, "A.PLX", false},
      {"its attribute replaced by garbage", [] { put_attr("A.PLX", "garbage"); }, "A.PLX", false},
      {"the index deleted", [] { ASSERT_EQ(std::remove(kIndex), 0); }, "A.PLX", false},
      {"appended to", [] { append_file("A.PLX", "x"); }, "A.PLX", true},
      {"rewritten in place, same size",
       [] {
         // Opening with r+b keeps the inode and the attribute, and MESSAGE is 7 bytes like the
         // original. The size therefore shows nothing, and the moved time must lead to the bytes
         // being compared.
         FILE* f = std::fopen("A.PLX", "r+b");
         ASSERT_NE(f, nullptr);
         std::fputs("MESSAGE", f);
         std::fclose(f);
       },
       "A.PLX", true},
      {"truncated", [] { ASSERT_EQ(truncate("A.PLX", 3), 0); }, "A.PLX", true},
      {"both records removed",
       [] {
         // The bytes are still the same, but no record is left to say that they were done.
         remove_attr("A.PLX");
         ASSERT_EQ(std::remove(kIndex), 0);
       },
       "A.PLX", true},
      {"renamed, its attribute removed",
       [] {
         // The index still lists A.PLX, and the attribute that went along with the rename is taken
         // off, so nothing speaks for B.PLX. In the plain rename above, the attribute alone
         // carries the mark.
         ASSERT_EQ(std::rename("A.PLX", "B.PLX"), 0);
         remove_attr("B.PLX");
       },
       "B.PLX", true},
      {"its attribute copied to a file of other bytes",
       [] {
         // Also 7 bytes long, so the size in the copied attribute fits and the hash has to tell
         // the two files apart.
         write_file("B.PLX", "massage");
         put_attr("B.PLX", mark_value("A.PLX"));
       },
       "B.PLX", true},
  };
  for (const AfterClear& c : cases) {
    SCOPED_TRACE(c.what);
    // Leftovers of the case before, above all its index, would decide this one. Files that are not
    // there are ignored.
    std::remove("A.PLX");
    std::remove("B.PLX");
    std::remove(kIndex);
    write_file("A.PLX", "message");
    // Long past, so that a write now is bound to move the time on.
    backdate("A.PLX");
    FaultEnv env;
    Report report(env);
    DoneMarks marks(env, report);
    ASSERT_TRUE(marks.clear_archive("A.PLX").ok());
    c.change();
    // The same object that cleared the file is asked first, so what it holds in memory must not
    // hide the change.
    EXPECT_EQ(marks.archive_set(c.read_as), c.set);
    EXPECT_EQ(marks_on_disk::archive_set(c.read_as), c.set);  // from the disk alone
    EXPECT_EQ(env.err(), "");
  }
}

TEST_F(ArchiveMarkTest, AnUnchangedFileIsNotReadAndAChangedStampIsReadOnceThenRecorded) {
  write_file("A.PLX", "message");
  ASSERT_TRUE(marks_on_disk::clear_archive("A.PLX").ok());
  {
    FaultEnv env;
    Report report(env);
    DoneMarks marks(env, report);
    // Size and time match the record, so the index is the one file opened and A.PLX is not hashed.
    EXPECT_EQ(reads_by(env, [&] { EXPECT_FALSE(marks.archive_set("A.PLX")); }), std::vector<std::string>{kIndex});
  }
  backdate("A.PLX");  // a touch
  {
    FaultEnv env;
    Report report(env);
    DoneMarks marks(env, report);
    EXPECT_EQ(reads_by(env, [&] { EXPECT_FALSE(marks.archive_set("A.PLX")); }),
              (std::vector<std::string>{kIndex, "A.PLX"}));
    // The first answer, which cost one read of the file, is kept in memory; asking again opens
    // nothing, not even the index.
    EXPECT_EQ(reads_by(env, [&] { EXPECT_FALSE(marks.archive_set("A.PLX")); }), std::vector<std::string>{});
    // Puts the new time on disk. Without it the last part would find the old time in the index and
    // have to read A.PLX again.
    marks.save_marks();
  }
  remove_attr("A.PLX");  // the index alone now knows the new time
  FaultEnv env;
  Report report(env);
  DoneMarks marks(env, report);
  EXPECT_EQ(reads_by(env, [&] { EXPECT_FALSE(marks.archive_set("A.PLX")); }), std::vector<std::string>{kIndex});
  // Asking also wrote the missing attribute back from the index, with the time that backdate had
  // set.
  EXPECT_EQ(mark_value("A.PLX"), "xxh3=" + hash_of("message") + " size=7 mtime=1000000000.000000000");
}

TEST_F(ArchiveMarkTest, TheOldAttributeFormCountsWhileItMatchesAndIsRewrittenOnce) {
  struct Case {
    const char* prefix;
    const char* suffix;  // a waiting record names its attachment
    MarkState state;
  };
  for (const Case& c : {Case{"", "", MarkState::DONE}, Case{"waiting ", "\nreport.zip", MarkState::WAITING}}) {
    SCOPED_TRACE(c.prefix);
    std::remove(kIndex);
    write_file("A.PLX", "message");
    write_file("B.PLX", "message");
    for (const char* name : {"A.PLX", "B.PLX"}) {
      const struct stat st = stat_of(name);
      // The old form has the inode in place of a hash, so it can hold only while inode, size and
      // time all fit. They are taken from the file itself to make it match.
      put_attr(name, std::string(c.prefix) + "ino=" + std::to_string(st.st_ino) + " size=7 mtime=" + time_of(st) +
                         c.suffix);
    }
    append_file("B.PLX", "x");  // its old mark no longer matches
    FaultEnv env;
    Report report(env);
    DoneMarks marks(env, report);
    EXPECT_EQ(marks.mark_state("A.PLX"), c.state);
    // The mark says size 7 and the file now has 8 bytes. With no hash to fall back on, the old
    // mark is void.
    EXPECT_EQ(marks.mark_state("B.PLX"), MarkState::NEW);
    marks.save_marks();
    EXPECT_EQ(mark_value("A.PLX"), std::string(c.prefix) + "xxh3=" + hash_of("message") +
                                       " size=7 mtime=" + time_of(stat_of("A.PLX")) + c.suffix);
    // A.PLX has its entry; B.PLX, whose mark did not hold, gets none.
    EXPECT_EQ(index_entries().size(), 1u);
    remove_attr("A.PLX");
    EXPECT_EQ(marks_on_disk::mark_state("A.PLX"), c.state);
  }
}

TEST_F(ArchiveMarkTest, ADamagedIndexCountsAsEmptyWithOneLineAndIsWrittenWholeAgain) {
  write_file("A.PLX", "a");
  write_file("B.PLX", "b");
  ASSERT_TRUE(marks_on_disk::clear_archive("A.PLX").ok());
  ASSERT_TRUE(marks_on_disk::clear_archive("B.PLX").ok());
  remove_attr("B.PLX");
  std::string index = read_file(kIndex);
  // Flipping one bit keeps the length and always changes the byte, so the damage has to be found
  // from the content.
  index[index.size() / 2] ^= 1;
  write_file(kIndex, index);
  FaultEnv env;
  Report report(env);
  DoneMarks marks(env, report);
  EXPECT_FALSE(marks.archive_set("A.PLX"));  // its attribute holds
  // B.PLX had its mark in the index alone, so it is lost with it and the file will be done again.
  EXPECT_TRUE(marks.archive_set("B.PLX"));
  EXPECT_EQ(env.err(), "kestrune: .kestrune.index cannot be read (it is damaged); it counts as empty\n");
  marks.save_marks();  // A's entry, from its attribute
  EXPECT_EQ(index_entries().size(), 1u);
  // A damaged index is told to the user but does not count as a failure of the run.
  EXPECT_EQ(report.failures(), 0);
}

TEST_F(ArchiveMarkTest, AMarkPutOnAnOpenFileNamesTheFinalNameAndSurvivesTheRename) {
  FaultEnv env;
  Report report(env);
  DoneMarks marks(env, report);
  std::unique_ptr<WritableFile> f;
  ASSERT_TRUE(env.create_new(".t", &f).ok());
  ASSERT_TRUE(f->append(bytes_of("converted")).ok());
  // The mark is made after the last byte is written and before the rename, under the name the file
  // will have.
  ASSERT_TRUE(marks.mark_written(*f, ".t", "A.PLX", MarkKind::DONE, {}, IndexWrite::NOW).ok());
  ASSERT_TRUE(f->close().ok());
  // The entry for the final name is in memory; the old file there is not
  // taken for those bytes.
  write_file("A.PLX", "original!");
  // "original!" and "converted" are both 9 bytes long, so the entry cannot be told wrong by size.
  EXPECT_TRUE(marks.archive_set("A.PLX"));
  ASSERT_TRUE(env.rename(".t", "A.PLX").ok());
  EXPECT_FALSE(marks.archive_set("A.PLX"));
  marks.save_marks();
  remove_attr("A.PLX");
  EXPECT_FALSE(marks_on_disk::archive_set("A.PLX"));

  ASSERT_TRUE(env.create_new(".w", &f).ok());
  ASSERT_TRUE(f->append(bytes_of("waits")).ok());
  ASSERT_TRUE(marks.mark_written(*f, ".w", "W.PLX", MarkKind::WAITING, "report zip.1", IndexWrite::NOW).ok());
  ASSERT_TRUE(f->close().ok());
  ASSERT_TRUE(env.rename(".w", "W.PLX").ok());
  EXPECT_EQ(marks.mark_state("W.PLX"), MarkState::WAITING);
  std::string waits_for;
  EXPECT_TRUE(marks.waiting("W.PLX", &waits_for));
  EXPECT_EQ(waits_for, "report zip.1");
  // The index alone keeps the attachment's name as well.
  marks.save_marks();
  remove_attr("W.PLX");
  // Emptied so that the name left from the check before cannot pass for a new answer.
  waits_for.clear();
  EXPECT_TRUE(marks_on_disk::waiting("W.PLX", &waits_for));
  EXPECT_EQ(waits_for, "report zip.1");
  ASSERT_TRUE(marks.clear_archive("W.PLX").ok());
  EXPECT_EQ(marks.mark_state("W.PLX"), MarkState::DONE);
  append_file("W.PLX", "!");
  EXPECT_EQ(marks.mark_state("W.PLX"), MarkState::NEW);
}

// Without the attribute, the index must be on disk before the rename puts
// the bytes in place.
TEST_F(ArchiveMarkTest, WithoutTheAttributeTheIndexIsWrittenBeforeTheRename) {
  FaultEnv env;
  Report report(env);
  DoneMarks marks(env, report);
  env.inject({.op = FaultOp::WRITE_XATTR, .times = 0, .err = ENOTSUP});
  std::unique_ptr<WritableFile> f;
  ASSERT_TRUE(env.create_new(".t", &f).ok());
  ASSERT_TRUE(f->append(bytes_of("converted")).ok());
  ASSERT_TRUE(marks.mark_written(*f, ".t", "A.PLX", MarkKind::DONE, {}, IndexWrite::NOW).ok());
  ASSERT_TRUE(f->close().ok());
  // Looked at before the rename: with no attribute to travel with the file, a stop between the two
  // steps would otherwise leave converted bytes that read as not done.
  EXPECT_EQ(index_entries().size(), 1u);
  ASSERT_TRUE(env.rename(".t", "A.PLX").ok());
  EXPECT_EQ(mark_value("A.PLX"), "");
  EXPECT_FALSE(marks_on_disk::archive_set("A.PLX"));
}

TEST_F(ArchiveMarkTest, EitherRecordIsEnoughToMarkAndNeitherFails) {
  write_file("A.PLX", "a");
  {
    FaultEnv env;  // no attributes here
    Report report(env);
    DoneMarks marks(env, report);
    env.inject({.op = FaultOp::WRITE_XATTR, .times = 0, .err = ENOTSUP});
    ASSERT_TRUE(marks.clear_archive("A.PLX").ok());
    // A file system without attributes is no cause for a message as long as the index can be
    // written.
    EXPECT_EQ(env.err(), "");
    EXPECT_EQ(mark_value("A.PLX"), "");
  }
  EXPECT_FALSE(marks_on_disk::archive_set("A.PLX"));
  std::remove(kIndex);
  {
    FaultEnv env;  // the index cannot be written
    Report report(env);
    DoneMarks marks(env, report);
    env.inject({.op = FaultOp::RENAME, .times = 0, .err = EIO, .path = kIndex});
    ASSERT_TRUE(marks.clear_archive("A.PLX").ok());
    // The second call meets the same fault; the message expected below still appears once.
    ASSERT_TRUE(marks.clear_archive("A.PLX").ok());
    EXPECT_EQ(env.err(), "kestrune: .kestrune.index cannot be written (Input/output error); the done-marks here "
                         "are kept in the files' extended attributes alone\n");
    EXPECT_EQ(report.failures(), 0);
  }
  EXPECT_FALSE(marks_on_disk::archive_set("A.PLX"));
  remove_attr("A.PLX");
  FaultEnv env;  // neither
  Report report(env);
  DoneMarks marks(env, report);
  env.inject({.op = FaultOp::WRITE_XATTR, .err = ENOTSUP});
  env.inject({.op = FaultOp::APPEND, .err = ENOSPC, .path = ""});
  const Status s = marks.clear_archive("A.PLX");
  // With both records refused the mark fails, and the reason given is that of the index, not the
  // ENOTSUP of the attribute.
  EXPECT_EQ(s.message(), "No space left on device");
  EXPECT_TRUE(marks.archive_set("A.PLX"));
  // The failed write leaves no index and no temporary file behind.
  EXPECT_EQ(tree("."), std::vector<std::string>{"A.PLX"});
}

TEST_F(ArchiveMarkTest, NeverMarkedThroughASymbolicLink) {
  write_file("T.PLX", "target");
  make_symlink("T.PLX", "L.PLX");
  FaultEnv env;
  Report report(env);
  DoneMarks marks(env, report);
  const Status s = marks.clear_archive("L.PLX");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "not a regular file");
  // The refusal must come before anything is written through the link, so the target stays
  // unmarked.
  EXPECT_EQ(mark_value("T.PLX"), "");
  EXPECT_TRUE(marks.archive_set("T.PLX"));
  // A link to a cleared file reads as set: the link is not followed.
  ASSERT_TRUE(marks.clear_archive("T.PLX").ok());
  EXPECT_TRUE(marks.archive_set("L.PLX"));
}

TEST_F(ArchiveMarkTest, AMissingFileReadsAsSetAndCannotBeCleared) {
  FaultEnv env;
  Report report(env);
  DoneMarks marks(env, report);
  EXPECT_TRUE(marks.archive_set("none"));
  const Status s = marks.clear_archive("none");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "No such file or directory");
}

using ArchiveSupportTest = InTempFolder;

TEST_F(ArchiveSupportTest, HoldsOnThisFolderAndLeavesNothingBehind) {
  write_file("A.PLX", "a");
  Report report(Env::posix());
  DoneMarks marks(Env::posix(), report);
  EXPECT_TRUE(marks.check_archive_support(".").ok());
  EXPECT_TRUE(marks.check_archive_support(folder()).ok());
  // The check works with a probe file of its own; neither that nor an index may remain, and the
  // user's file gets no mark.
  EXPECT_EQ(tree("."), (std::vector<std::string>{"A.PLX"}));
  EXPECT_EQ(mark_value("A.PLX"), "");
}

TEST_F(ArchiveSupportTest, AMissingFolderFails) {
  Report report(Env::posix());
  const Status s = DoneMarks(Env::posix(), report).check_archive_support("no-such-folder");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "cannot make a probe file: No such file or directory");
}

// ramfs keeps no user extended attributes; it is mounted in a mount
// namespace of this test process alone. The index alone keeps the marks.
TEST_F(ArchiveSupportTest, WhereTheFileSystemKeepsNoUserAttributesTheIndexAloneServes) {
  // A new mount namespace needs privileges, hence the skip. Making the tree private keeps the
  // ramfs mount from spreading to the namespace the process came from, where mounts are often
  // shared.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "cannot make a mount namespace: " << std::strerror(errno);
  make_folder("ram");
  if (mount("kestrune-test", "ram", "ramfs", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount ramfs: " << std::strerror(errno);
  FaultEnv env;
  Report report(env);
  DoneMarks marks(env, report);
  const Status s = marks.check_archive_support("ram");
  // From here to the unmount the results are only collected. A check that returned early would
  // leave ramfs mounted.
  const std::vector<std::string> left = tree("ram");
  write_file("ram/A.PLX", "message");
  const Status cleared = marks.clear_archive("ram/A.PLX");
  const bool done = !marks_on_disk::archive_set("ram/A.PLX");
  append_file("ram/A.PLX", "x");
  const bool set_after_append = marks_on_disk::archive_set("ram/A.PLX");
  // Must come before the temp folder is cleared away, as a folder that is a mount point cannot be
  // removed.
  umount("ram");
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_TRUE(cleared.ok()) << cleared.message();
  EXPECT_TRUE(done);
  EXPECT_TRUE(set_after_append);
  EXPECT_EQ(env.err(), "");
}

}  // namespace
}  // namespace kestrune::platform_test
