// Root converts another user's messages (a shared in-basket, a cron job of
// root): each message still belongs to its user afterwards, with its group,
// its mode and the attributes the user set on it, so that the user can
// still read it. A user who is not root cannot give a file to another user:
// that user's message is then left exactly as it was, and a line says why.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "e2e/harness.h"
#include "faults/fault_suite.h"

namespace kestrune::faults {
namespace {

constexpr uid_t MAIL_USER = 4321;
constexpr gid_t MAIL_GROUP = 4322;
constexpr uid_t OTHER_USER = 4323;
constexpr char NOTE[] = "user.mail.folder";
constexpr char NOTE_VALUE[] = "family";

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  friend bool operator==(const Owner&, const Owner&) = default;
};

Owner owner_of(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return Owner{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

std::string note_of(const std::string& path) {
  char value[256];
  const ssize_t n = lgetxattr(path.c_str(), NOTE, value, sizeof value);
  return n < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(n));
}

void give(const std::string& path, const Owner& o) {
  ASSERT_EQ(chown(path.c_str(), o.uid, o.gid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), o.mode), 0) << path;
  ASSERT_EQ(lsetxattr(path.c_str(), NOTE, NOTE_VALUE, sizeof NOTE_VALUE - 1, 0), 0) << path;
}

class Ownership : public FaultSuite {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  }
};

TEST_F(Ownership, RootConvertsAnotherUsersMessagesAndTheyStayTheUsers) {
  const Basket& b = basket_for(CODING_WINCIM);
  e2e::TempDir dir;
  lay_out(b, dir.path());
  FolderCheck check(b, dir.path(), tally_);
  const Owner theirs{MAIL_USER, MAIL_GROUP, 0640};
  for (const BasketMessage& m : b.messages)
    if (!m.done_before) give(dir / m.name, theirs);
  const std::vector<const BasketMessage*> left = pending(b, check);
  const Outcome o = run(dir.path(), b);
  ++tally_.faults;
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, console_of_run(left));
  check.check_settled("root's run");
  for (const BasketMessage& m : b.messages) {
    if (m.done_before) continue;
    EXPECT_EQ(owner_of(dir / m.name), theirs) << m.name;
    EXPECT_EQ(note_of(dir / m.name), NOTE_VALUE) << m.name;
  }
}

TEST_F(Ownership, AUserWhoCannotKeepTheOwnerLeavesTheMessageAsItWasAndSaysWhy) {
  const Basket& b = basket_for(CODING_WINCIM);
  const BasketMessage* plain = nullptr;
  const BasketMessage* own = nullptr;
  for (const BasketMessage& m : b.messages) {
    if (m.done_before || m.attachment || m.once == m.original) continue;
    if (plain == nullptr) plain = &m;
    else if (own == nullptr) own = &m;
  }
  ASSERT_NE(own, nullptr);
  e2e::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  e2e::write_file(dir / plain->name, plain->original);
  e2e::write_file(dir / own->name, own->original);
  // Writable by everyone, so that only the owner rule can stop the run.
  const Owner theirs{MAIL_USER, MAIL_GROUP, 0666};
  const Owner mine{OTHER_USER, OTHER_USER, 0600};
  give(dir / plain->name, theirs);
  give(dir / own->name, mine);
  Launch l;
  l.run_as = std::make_pair(OTHER_USER, gid_t{OTHER_USER});
  const Outcome o = run(dir.path(), l);
  ++tally_.faults;
  // The exit code is left to the count of failures.
  EXPECT_EQ(o.err, "kestrune: " + plain->name + " left as it was: its owner (uid " + std::to_string(MAIL_USER) +
                       ") cannot be kept: Operation not permitted\n");
  EXPECT_EQ(e2e::read_file(dir / plain->name), plain->original);
  EXPECT_TRUE(e2e::archive_set(dir / plain->name));
  EXPECT_EQ(owner_of(dir / plain->name), theirs);
  EXPECT_EQ(note_of(dir / plain->name), NOTE_VALUE);
  // The user's own message is converted as ever.
  EXPECT_EQ(e2e::read_file(dir / own->name), own->once);
  EXPECT_FALSE(e2e::archive_set(dir / own->name));
  EXPECT_EQ(owner_of(dir / own->name), mine);
  EXPECT_EQ(note_of(dir / own->name), NOTE_VALUE);
  EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrune::faults
