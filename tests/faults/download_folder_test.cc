// Download folders that would cost the user files: the in-basket itself,
// named with "-d.", its absolute path or a link to it, would have every
// decoded attachment and the user's own files moved onto themselves and
// deleted; it is refused before any file is touched. A download folder
// that cannot keep done-marks (ramfs) would have the same files fetched
// and decoded on every run, over the user's edits: nothing is fetched from
// it, but the attachments still move there.
#include <unistd.h>

#include <filesystem>

#include "e2e/harness.h"
#include "faults/fault_suite.h"
#include "faults/mounts.h"
#include "faults/encoders.h"
#include "support/encoders.h"

namespace kestrune::faults {
namespace {

Launch with_args(std::vector<std::string> args) {
  Launch l;
  l.args = std::move(args);
  return l;
}

class DownloadFolder : public FaultSuite {};

TEST_F(DownloadFolder, TheInBasketItselfIsRefusedHoweverItIsNamedAndNothingIsTouched) {
  const Basket& b = basket_for(CODING_WINCIM);
  e2e::TempDir dir;
  e2e::TempDir elsewhere;
  lay_out(b, dir.path());
  // What a run must not touch: the user's file, an earlier run's leftovers.
  e2e::write_file(dir / "letter.txt", "the user's own file\n");
  e2e::write_file(dir / "kestrune.tmp", "left over");
  e2e::write_file(dir / ".kestrune-copy-old00000", "left over");
  std::filesystem::create_directory_symlink(dir.path(), elsewhere / "basket-link");
  const std::vector<std::string> names = e2e::names_in(dir.path());
  FolderCheck check(b, dir.path(), tally_);
  for (const std::string& named : {std::string("."), dir.path(), elsewhere / "basket-link"}) {
    const Outcome o = run(dir.path(), with_args({"-d" + named}));
    ++tally_.faults;
    EXPECT_EQ(o.exit_code, 2) << named;
    EXPECT_EQ(o.err, "kestrune: download folder " + named + " refused: it is the current folder; nothing was done\n");
    EXPECT_EQ(o.out, std::string(e2e::kOpening) + std::string(e2e::kTitle)) << named;
    EXPECT_EQ(e2e::names_in(dir.path()), names) << named;
    EXPECT_EQ(pending(b, check).size(), b.new_count()) << named;
    EXPECT_EQ(e2e::read_file(dir / "letter.txt"), "the user's own file\n") << named;
    EXPECT_TRUE(e2e::archive_set(dir / "letter.txt")) << named;
  }
}

// Unmounts the ramfs before its folder is removed.
struct Mounted {
  std::string dir;
  ~Mounted() {
    if (!dir.empty()) unmount(dir);
  }
};

// Without user extended attributes the download folder keeps the marks of
// what was fetched in its index: a download is fetched and decoded once.
TEST_F(DownloadFolder, AFolderWithoutAttributesHasEachDownloadFetchedOnce) {
  if (std::string why = enter_private_mounts(); !why.empty())
    GTEST_SKIP() << "no private mount namespace to mount a ramfs in: " << why;
  const Basket& b = basket_for(CODING_WINCIM);
  e2e::TempDir dir;
  e2e::TempDir dl;
  Mounted ramfs;
  if (std::string why = mount_ramfs(dl.path()); !why.empty()) GTEST_SKIP() << why;
  ramfs.dir = dl.path();
  lay_out(b, dir.path());
  const std::string payload = attachment_payload(600, 9);
  const std::string download = fixture::uuencode("fetched.bin", payload, "\n");
  e2e::write_file(dl / "noname.1", download);
  for (int k = 1; k <= 2; ++k) {
    const Outcome o = run(dir.path(), with_args({"-d" + dl.path()}));
    ++tally_.faults;
    EXPECT_EQ(o.err, "") << "run " << k;
    EXPECT_EQ(e2e::read_file(dl / "noname.1"), download) << "run " << k;
    EXPECT_FALSE(e2e::archive_set(dl / "noname.1")) << "run " << k;
    EXPECT_EQ(e2e::read_file(dl / "fetched.bin"), payload) << "run " << k;
    EXPECT_EQ(copies_of(dl.path(), "fetched.bin"), 1u) << "run " << k;
    EXPECT_FALSE(e2e::exists(dir / "noname.1")) << "run " << k;
  }
  // The attachments of the messages moved there as well.
  for (const BasketMessage& m : b.messages) {
    if (!m.attachment) continue;
    EXPECT_EQ(e2e::read_file(dl / m.attachment->file_name), m.attachment->payload) << m.name;
    EXPECT_EQ(copies_of(dir.path(), m.attachment->file_name), 0u) << m.name;
  }
}

}  // namespace
}  // namespace kestrune::faults
