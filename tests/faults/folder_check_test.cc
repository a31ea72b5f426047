// The checker of the fault tests has teeth: each way a message can go
// wrong is told apart from the states a message may be in, and the basket
// is such that a double conversion cannot pass for a single one.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "e2e/harness.h"
#include "faults/basket.h"
#include "faults/fault_suite.h"
#include "faults/folder_check.h"
#include "marks/done_mark.h"
#include "platform/content_hash.h"

namespace kestrune::faults {
namespace {

constexpr std::size_t BASKET_AT_LEAST = 50;
// Empty and tiny messages come out as they went in, whatever is done.
constexpr std::size_t UNTELLING_AT_MOST = 5;

// A conversion done twice can only be told from a single one by its bytes, so a message whose two
// results are equal proves nothing. For both codings the test bounds how many such messages there
// are and which kinds they may be.
TEST(FaultBasket, HoldsEnoughMessagesAndASecondConversionTellsOnAlmostAll) {
  for (Coding coding : {CODING_WINCIM, CODING_DOSCIM}) {
    SCOPED_TRACE(coding == CODING_WINCIM ? "WinCIM" : "DOSCIM");
    const Basket& b = basket_for(coding);
    EXPECT_GE(b.new_count(), BASKET_AT_LEAST);
    EXPECT_LE(b.new_count() - b.telling_count(), UNTELLING_AT_MOST);
    std::size_t uuencoded = 0, base64 = 0, done = 0;
    for (const BasketMessage& m : b.messages) {
      done += m.done_before;
      // The conditional picks one of the two counters and ++ raises it; a decoder other than
      // UUDECODE counts as base64.
      if (m.attachment) ++(m.attachment->decoder == Decoder::UUDECODE ? uuencoded : base64);
      if (m.once == m.twice) {
        EXPECT_TRUE(m.kind == "empty" || m.kind == "tiny") << m.name << " (" << m.kind << ")";
      }
    }
    EXPECT_GE(uuencoded, 3u);
    EXPECT_GE(base64, 3u);
    EXPECT_GE(done, 3u);
  }
}

// The store of originals as a run leaves it for m: its original bytes
// under the hash of them.
void keep_original(const std::string& message_path, const BasketMessage& m) {
  const std::string store = std::filesystem::path(message_path).parent_path() / ".kestrune.originals";
  std::filesystem::create_directories(store);
  ContentHasher hasher;
  hasher.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(m.original.data()),
                                              m.original.size()));
  // The name comes from the bytes alone, so two messages with equal originals share one file.
  e2e::write_file(store + "/" + hash_hex(hasher.digest()), m.original);
}

// One row of the table: act changes the laid-out message at path, state is what the checker must
// then say, and what labels the row in a failure.
struct Tamper {
  const char* what;
  std::function<void(const std::string& path, const BasketMessage& m)> act;
  MessageState state;
};

// Asks state_of() directly, not check(), so that an expected fault is compared as a value instead
// of being reported as a test failure.
TEST(FaultFolderCheck, TellsEveryWayAMessageCanGoWrong) {
  const Basket& b = basket_for(CODING_WINCIM);
  const BasketMessage* qp = nullptr;
  // Were once equal to the original, a converted message still new would look like one left alone;
  // were it equal to twice, a double conversion would look like a single one. The last match is
  // taken.
  for (const BasketMessage& m : b.messages)
    if (!m.done_before && !m.attachment && m.once != m.twice && m.once != m.original) qp = &m;
  ASSERT_NE(qp, nullptr);
  const Tamper cases[] = {
      {"left alone", [](const std::string&, const BasketMessage&) {}, MessageState::ORIGINAL_NEW},
      {"converted and marked",
       [](const std::string& p, const BasketMessage& m) {
         // Without this step the same message counts as ORIGINAL_NOT_KEPT, as the next row
         // expects.
         keep_original(p, m);
         e2e::write_file(p, m.once);
         e2e::clear_archive(p);
       },
       MessageState::CONVERTED_DONE},
      {"converted and marked, its original not kept",
       [](const std::string& p, const BasketMessage& m) { e2e::write_file(p, m.once); e2e::clear_archive(p); },
       MessageState::ORIGINAL_NOT_KEPT},
      {"converted and marked, its kept original cut short",
       [](const std::string& p, const BasketMessage& m) {
         keep_original(p, m);
         const std::string store = std::filesystem::path(p).parent_path() / ".kestrune.originals";
         // The file keeps its hash as its name but loses half its bytes: of 1000, 500 stay. The
         // checker must therefore look beyond the name to pass this row.
         for (const auto& e : std::filesystem::directory_iterator(store))
           std::filesystem::resize_file(e.path(), m.original.size() / 2);
         e2e::write_file(p, m.once);
         e2e::clear_archive(p);
       },
       MessageState::ORIGINAL_NOT_KEPT},
      {"deleted", [](const std::string& p, const BasketMessage&) { std::filesystem::remove(p); },
       MessageState::MISSING},
      {"cut short",
       [](const std::string& p, const BasketMessage& m) { e2e::write_file(p, m.once.substr(0, m.once.size() / 2)); },
       MessageState::HALF_WRITTEN},
      {"converted twice",
       [](const std::string& p, const BasketMessage& m) { e2e::write_file(p, m.twice); e2e::clear_archive(p); },
       MessageState::CONVERTED_TWICE},
      {"converted, not marked",
       [](const std::string& p, const BasketMessage& m) { e2e::write_file(p, m.once); },
       MessageState::CONVERTED_LEFT_NEW},
      {"marked, not converted", [](const std::string& p, const BasketMessage&) { e2e::clear_archive(p); },
       MessageState::MARKED_UNCONVERTED},
  };
  for (const Tamper& t : cases) {
    SCOPED_TRACE(t.what);
    e2e::TempDir dir;
    lay_out(b, dir.path());
    Tally tally;
    // Built after lay_out() and before the change, because the constructor records how the done
    // messages stand on disk.
    FolderCheck check(b, dir.path(), tally);
    t.act(dir / qp->name, *qp);
    EXPECT_EQ(check.state_of(*qp), t.state);
  }
}

// Plants three faults in one folder and expects one failure for each, in a fixed order and with
// its exact text, and a tally to match.
TEST(FaultFolderCheck, ReportsADoneMessageTouchedAStrayFileAndALostAttachment) {
  const Basket& b = basket_for(CODING_WINCIM);
  const BasketMessage* done = nullptr;
  const BasketMessage* attached = nullptr;
  for (const BasketMessage& m : b.messages) {
    if (m.done_before) done = &m;
    if (m.attachment) attached = &m;
  }
  ASSERT_NE(done, nullptr);
  ASSERT_NE(attached, nullptr);
  e2e::TempDir dir;
  lay_out(b, dir.path());
  Tally tally;
  FolderCheck check(b, dir.path(), tally);
  check.keep_no_copies();
  // Written again with its own bytes: a new inode, a new file.
  const std::string path = dir / done->name;
  std::filesystem::remove(path);
  e2e::write_file(path, done->original);
  e2e::clear_archive(path);
  EXPECT_EQ(check.state_of(*done), MessageState::DONE_CHANGED);

  // check() is told below that the run was cut short, which allows leftover temporaries, yet this
  // name must still be reported: the prefix alone does not excuse it.
  e2e::write_file(dir / ".kestrune-copy-x.PLX", "half a message");
  // These three steps bring the message itself into an allowed state, so that its attachment is
  // the one thing wrong with it.
  keep_original(dir / attached->name, *attached);
  e2e::write_file(dir / attached->name, attached->once);
  e2e::clear_archive(dir / attached->name);
  // Half of the decoded attachment: the message is done, the file not whole.
  e2e::write_file(dir / attached->attachment->file_name, attached->attachment->payload.substr(1));
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter catching(&failures);
    // The reporter also catches a failure of this EXPECT_FALSE itself, which would be an extra
    // entry and break the count below.
    EXPECT_FALSE(check.check("tampered", true));
  }
  // Stops here on a wrong count, since the lines below fetch results by index.
  ASSERT_EQ(failures.size(), 3);
  // ADD_FAILURE() puts "Failed" on a line before the text.
  EXPECT_EQ(std::string(failures.GetTestPartResult(0).message()),
            "Failed\ntampered: " + done->name + " (" + done->kind + "): done before, but touched");
  EXPECT_EQ(std::string(failures.GetTestPartResult(1).message()),
            "Failed\ntampered: " + attached->name + " (" + attached->kind +
                ") is done, but no file holds its attachment " + attached->attachment->file_name + " whole");
  EXPECT_EQ(std::string(failures.GetTestPartResult(2).message()),
            "Failed\ntampered: a file that has no business here: \".kestrune-copy-x.PLX\"");
  // A touched done message counts as a loss even though its file is there: 1 + 1 = 2.
  EXPECT_EQ(tally.losses, 2u);  // the done message, the attachment
  EXPECT_EQ(tally.stray_files, 1u);
}

}  // namespace
}  // namespace kestrune::faults
