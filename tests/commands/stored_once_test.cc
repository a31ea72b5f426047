// A decoded file whose bytes lie in the folder already, under its name or
// one of its numbered names, here or in the download folder where the move
// step takes it, is not stored again: a message decoded once more after a
// run cut short between its attachment's rename and its own, or two
// messages that carry one file, leave one copy. Other bytes still get a
// free name.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands/decoder.h"
#include "extract/extract_support.h"
#include "report/report.h"
#include "support/fault_env.h"
#include "support/fixture.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using extract_test::read_file;
using extract_test::tree;
using extract_test::WorkFolder;
using extract_test::write_file;

const std::string DATA = fixture::payload(900, 31);
// As long as DATA, other bytes: the sizes alone do not tell them apart.
const std::string SAME_SIZE = fixture::payload(900, 32);

struct StoreCase {
  const char* what;
  std::map<std::string, std::string> here;      // files in the in-basket before
  std::map<std::string, std::string> download;  // files in the download folder before
  bool with_download = true;
  std::string stored;  // where the attachment is found afterwards ("{dl}/": the download folder)
  bool already_there;
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.what; }

class DecodedFileStore : public ::testing::TestWithParam<StoreCase> {};

TEST_P(DecodedFileStore, StoresOnlyBytesThatAreNotThereYet) {
  const StoreCase& c = GetParam();
  WorkFolder f;
  const std::string dl = f.at("dl");
  fs::create_directory(dl);
  for (const auto& [name, bytes] : c.here) write_file(name, bytes);
  for (const auto& [name, bytes] : c.download) write_file(dl + "/" + name, bytes);
  write_file("kestrune.mm", fixture::uuencode("a.bin", DATA));
  const std::vector<std::string> before = tree(f.root());

  FaultEnv env;
  Report report(env);
  DecodeOutcome out;
  ASSERT_TRUE(run_decoder(env, report, DecoderKind::UUDECODE, "kestrune.mm", false, &out,
                          DecodePlacing{.hold = true, .download_dir = c.with_download ? dl : std::string()})
                  .ok());
  ASSERT_TRUE(out.held);
  ASSERT_EQ(out.held->files.size(), 1u);
  StoredFile stored;
  ASSERT_TRUE(out.held->store(out.held->files[0], &stored).ok());
  out.held.reset();

  std::string expected = c.stored;
  if (expected.starts_with("{dl}/")) expected = dl + expected.substr(4);
  EXPECT_EQ(stored, (StoredFile{"a.bin", expected, c.already_there}));
  EXPECT_EQ(read_file(expected), DATA);
  std::vector<std::string> after = tree(f.root());
  if (!c.already_there) {
    // One file more, the new one; nothing else.
    std::vector<std::string> with_new = before;
    with_new.push_back("work/" + expected);
    std::sort(with_new.begin(), with_new.end());
    EXPECT_EQ(after, with_new);
  } else {
    EXPECT_EQ(after, before);  // nothing made, the private folder gone
  }
  for (const auto& [name, bytes] : c.here) EXPECT_EQ(read_file(name), bytes) << name;
  EXPECT_EQ(env.err(), "");
}

const StoreCase kCases[] = {
    {"same bytes under its name", {{"a.bin", DATA}}, {}, true, "a.bin", true},
    {"same bytes under a numbered name",
     {{"a.bin", SAME_SIZE}, {"a.bin.1", "other\n"}, {"a.bin.2", DATA}},
     {},
     true,
     "a.bin.2",
     true},
    {"same bytes in the download folder", {}, {{"a.bin", SAME_SIZE}, {"a.bin.1", DATA}}, true, "{dl}/a.bin.1",
     true},
    {"other bytes of the same size under its name", {{"a.bin", SAME_SIZE}}, {}, true, "a.bin.1", false},
    {"other bytes under its name and a numbered one",
     {{"a.bin", "short\n"}, {"a.bin.1", SAME_SIZE}},
     {{"a.bin", SAME_SIZE}},
     true,
     "a.bin.2",
     false},
    {"same bytes under a name that only begins like it", {{"a.bin.x", DATA}, {"a.bin.01", DATA}}, {}, true, "a.bin",
     false},
    {"same bytes in a download folder not in use", {}, {{"a.bin", DATA}}, false, "a.bin", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, DecodedFileStore, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StoreCase>& info) {
                           std::string name;
                           for (const char ch : std::string(info.param.what))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// A link under the name is not the folder's file, whatever it points to.
TEST(DecodedFileStore, ALinkToTheSameBytesDoesNotCount) {
  WorkFolder f;
  write_file(f.at("elsewhere"), DATA);
  fs::create_symlink(f.at("elsewhere"), "a.bin");
  write_file("kestrune.mm", fixture::uuencode("a.bin", DATA));
  FaultEnv env;
  Report report(env);
  DecodeOutcome out;
  ASSERT_TRUE(run_decoder(env, report, DecoderKind::UUDECODE, "kestrune.mm", false, &out).ok());
  EXPECT_EQ(out.stored, (std::vector<StoredFile>{{"a.bin", "a.bin.1", false}}));
  EXPECT_EQ(read_file("a.bin.1"), DATA);
  EXPECT_TRUE(fs::is_symlink("a.bin"));
}

// The fetch's decodes are stored at once, by the same rule: the second of
// two downloads of one file stores nothing.
TEST(DecodedFileStore, AFileDecodedTwiceAtOnceIsStoredOnce) {
  WorkFolder f;
  write_file("noname.1", fixture::uuencode("a.bin", DATA));
  FaultEnv env;
  Report report(env);
  DecodeOutcome first, second;
  ASSERT_TRUE(run_decoder(env, report, DecoderKind::UUDECODE, "noname.1", false, &first).ok());
  ASSERT_TRUE(run_decoder(env, report, DecoderKind::UUDECODE, "noname.1", false, &second).ok());
  EXPECT_EQ(first.stored, (std::vector<StoredFile>{{"a.bin", "a.bin", false}}));
  EXPECT_EQ(second.stored, (std::vector<StoredFile>{{"a.bin", "a.bin", true}}));
  EXPECT_EQ(tree(f.root()), (std::vector<std::string>{"work", "work/a.bin", "work/noname.1"}));
}

}  // namespace
}  // namespace kestrune
