// The done-mark where users take their folders: a converted basket is
// copied, moved, archived, touched or has one of its records damaged, and
// the next run must convert exactly the messages whose bytes changed, and
// no other (a message converted twice is spoiled), and the run after that
// nothing at all.
#include <sys/xattr.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "faults/basket.h"
#include "faults/fault_suite.h"
#include "faults/mounts.h"
#include "platform/env.h"

namespace kestrune::faults {
namespace {

constexpr const char* kIndex = ".kestrune.index";

// Runs a tool with an argument vector; "" when it exited 0, else why not.
std::string tool(std::vector<std::string> argv) {
  ProcessSpec p;
  p.argv = std::move(argv);
  int code = -1;
  const Status s = Env::posix().run_process(p, &code);
  if (!s.ok()) return s.message();
  return code == 0 ? "" : p.argv[0] + " exited " + std::to_string(code);
}

// The first message that a run converts to other bytes and that holds no
// attachment: the one whose bytes a case changes.
const BasketMessage& changeable(const Basket& b) {
  for (const BasketMessage& m : b.messages)
    if (!m.done_before && !m.attachment && m.once != m.original) return m;
  return b.messages.front();
}

struct Place {
  const e2e::TempDir& converted;  // the converted basket
  const e2e::TempDir& other;      // an empty folder beside it
  const BasketMessage& changed;   // changeable(basket)
};

struct Case {
  const char* what;
  // Does it to the converted basket; returns why it could not, or "".
  // *folder is where the basket then is.
  std::function<std::string(const Place&, std::string* folder)> act;
  bool changes_bytes = false;  // of Place::changed, to its original ones
  const char* err = "";        // what the next run says on standard error
};

std::string damage_index(const std::string& dir) {
  std::string index = e2e::read_file(dir + "/" + kIndex);
  if (index.empty()) return "no index";
  index[index.size() / 2] ^= 0x20;
  e2e::write_file(dir + "/" + kIndex, index);
  return "";
}

class DoneMarkTravels : public FaultSuite {};

TEST_F(DoneMarkTravels, OnlyMessagesWhoseBytesChangedAreConvertedAgain) {
  seed(0);  // nothing is drawn at random here
  const Basket& b = basket_for(CODING_WINCIM);
  const std::string mounts = enter_private_mounts();

  const Case cases[] = {
      {"cp -a",
       [](const Place& p, std::string* f) {
         *f = p.other.path();
         return tool({"cp", "-a", p.converted.path() + "/.", *f});
       }},
      {"cp -r",
       [](const Place& p, std::string* f) {
         *f = p.other.path();
         return tool({"cp", "-r", p.converted.path() + "/.", *f});
       }},
      {"mv to a tmpfs and back",
       [&mounts](const Place& p, std::string* f) {
         if (!mounts.empty()) return "no private mounts: " + mounts;
         *f = p.converted.path();
         if (std::string why = mount_tmpfs(p.other.path(), 64 << 20); !why.empty()) return why;
         std::string why = tool({"mv", *f, p.other / "basket"});
         if (why.empty()) why = tool({"mv", p.other / "basket", *f});
         if (std::string u = unmount(p.other.path()); why.empty()) why = u;
         return why;
       }},
      {"tar without --xattrs, and back",
       [](const Place& p, std::string* f) {
         *f = p.other / "back";
         std::string why = tool({"tar", "-C", p.converted.path(), "-cf", p.other / "b.tar", "."});
         if (why.empty()) why = tool({"mkdir", *f});
         if (why.empty()) why = tool({"tar", "-C", *f, "-xf", p.other / "b.tar"});
         return why;
       }},
      {"tar with --xattrs, and back",
       [](const Place& p, std::string* f) {
         *f = p.other / "back";
         std::string why = tool({"tar", "--xattrs", "--xattrs-include=user.*", "-C", p.converted.path(), "-cf",
                                 p.other / "b.tar", "."});
         if (why.empty()) why = tool({"mkdir", *f});
         if (why.empty()) why = tool({"tar", "--xattrs", "--xattrs-include=user.*", "-C", *f, "-xf", p.other / "b.tar"});
         return why;
       }},
      {"every file touched",
       [](const Place& p, std::string* f) {
         *f = p.converted.path();
         std::vector<std::string> argv = {"touch", "--"};
         for (const std::string& name : e2e::names_in(*f)) argv.push_back(p.converted / name);
         return tool(argv);
       }},
      {"one message written with other bytes",
       [](const Place& p, std::string* f) {
         *f = p.converted.path();
         e2e::write_file(p.converted / p.changed.name, p.changed.original);
         return std::string();
       },
       true},
      {"the index deleted",
       [](const Place& p, std::string* f) {
         *f = p.converted.path();
         return tool({"rm", p.converted / kIndex});
       }},
      {"the attributes deleted",
       [](const Place& p, std::string* f) {
         *f = p.converted.path();
         for (const std::string& name : e2e::names_in(*f)) lremovexattr((p.converted / name).c_str(), "user.kestrune.clear");
         return std::string();
       }},
      {"the index damaged",
       [](const Place& p, std::string* f) {
         *f = p.converted.path();
         return damage_index(*f);
       },
       false, "kestrune: .kestrune.index cannot be read (it is damaged); it counts as empty\n"},
      {"cp -r, then one message written with other bytes",
       [](const Place& p, std::string* f) {
         *f = p.other.path();
         e2e::write_file(p.converted / p.changed.name, p.changed.original);
         return tool({"cp", "-r", p.converted.path() + "/.", *f});
       },
       true},
  };

  std::vector<const BasketMessage*> all;
  for (const BasketMessage& m : b.messages)
    if (!m.done_before) all.push_back(&m);
  const BasketMessage& changed = changeable(b);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir converted;
    e2e::TempDir other;
    lay_out(b, converted.path());
    const Outcome first = run(converted.path(), b);
    ASSERT_EQ(first.out, console_of_run(all));
    ASSERT_EQ(first.err, "");

    std::string folder;
    if (std::string why = c.act(Place{converted, other, changed}, &folder); !why.empty()) {
      std::printf("%s: not tried: %s\n", c.what, why.c_str());
      continue;
    }
    ++tally_.faults;
    const Outcome next = run(folder, b);
    std::vector<const BasketMessage*> again;
    if (c.changes_bytes) again.push_back(&changed);
    EXPECT_EQ(next.out, console_of_run(again));
    EXPECT_EQ(next.err, c.err);
    EXPECT_EQ(next.exit_code, 0);
    for (const BasketMessage& m : b.messages) {
      ++tally_.checked;
      const std::string bytes = e2e::read_file(folder + "/" + m.name);
      if (bytes == (m.done_before ? m.original : m.once)) continue;
      if (bytes == m.twice) ++tally_.double_conversions;
      else ++tally_.losses;
      ADD_FAILURE() << m.name << " (" << m.kind << ") is not as one conversion leaves it";
    }
    const Outcome last = run(folder, b);
    EXPECT_EQ(last.out, console_of_run({}));
    EXPECT_EQ(last.err, "");
  }
}

}  // namespace
}  // namespace kestrune::faults
