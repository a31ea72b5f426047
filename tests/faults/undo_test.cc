// The commands beside the run, over the fault suite's basket with the built
// binary and the real decoders: --undo gives back each message's exact
// bytes (also in a copy of the folder), and what it cannot give back it
// leaves as it is; --status and --dry-run write nothing at all; the dry
// run's list is the list the run converts.
#include <spawn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "faults/basket.h"
#include "faults/fault_suite.h"
#include "marks/done_mark.h"
#include "platform/content_hash.h"

extern char** environ;

namespace kestrune::faults {
namespace {

namespace fs = std::filesystem;
using e2e::read_file;
using e2e::RunResult;
using e2e::TempDir;

constexpr const char* kStore = ".kestrune.originals";

std::string hash_name(const std::string& bytes) {
  ContentHasher hasher;
  hasher.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return hash_hex(hasher.digest());
}

// Runs a program with argv, no shell, to its end; its exit status.
int spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Everything a folder holds that a write could change, hidden entries and
// the store included: per entry its kind, mode, owner, size, inode, link
// count, modification and change times, bytes and extended attributes.
// (Not the access time: reading a file may move it.)
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> all;
  const auto look = [&all](const fs::path& p, const std::string& key) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    std::string text = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                       std::to_string(st.st_gid) + " " + std::to_string(st.st_size) + " " +
                       std::to_string(st.st_ino) + " " + std::to_string(st.st_nlink) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                       std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    char names[4096];
    const ssize_t n = ::llistxattr(p.c_str(), names, sizeof names);
    for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(names + i)) + 1) {
      char value[4096];
      const ssize_t v = ::lgetxattr(p.c_str(), names + i, value, sizeof value);
      text += std::string(" [") + (names + i) + "=" + (v < 0 ? "?" : std::string(value, static_cast<std::size_t>(v))) + "]";
    }
    if (S_ISREG(st.st_mode)) text += " bytes:" + read_file(p.string());
    all[key] = text;
  };
  look(dir, ".");
  for (const auto& e : fs::recursive_directory_iterator(dir))
    look(e.path(), fs::relative(e.path(), dir).string());
  return all;
}

std::vector<std::string> converted_names(const Basket& b) {
  std::vector<std::string> names;
  for (const BasketMessage& m : b.messages)
    if (!m.done_before) names.push_back(m.name);
  return names;
}

std::string restored_lines(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += n + ": restored\n";
  return out;
}

// Runs dir's basket once, to its end, as a user would.
void convert_all(const Basket& b, const std::string& dir) {
  const RunResult r = e2e::run_kestrune(dir, b.args());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.err, "");
}

// How the folder reaches --undo: as the run left it, or copied whole by
// cp -a (attributes kept) or cp -r (none: the index alone holds the marks).
enum class Copy { NONE, CP_A, CP_R };
struct UndoCase {
  const char* what;
  Coding coding;
  Copy copy;
};

class UndoEveryKind : public ::testing::TestWithParam<UndoCase> {};

TEST_P(UndoEveryKind, GivesBackTheExactOriginalBytesAndTheMessageIsNewAgain) {
  const UndoCase& c = GetParam();
  const Basket& b = basket_for(c.coding);
  TempDir ran;
  lay_out(b, ran.path());
  convert_all(b, ran.path());
  TempDir copied;
  std::string dir = ran.path();
  if (c.copy != Copy::NONE) {
    dir = copied / "basket";
    ASSERT_EQ(spawn({"cp", c.copy == Copy::CP_A ? "-a" : "-r", ran.path(), dir}), 0);
  }
  const std::vector<std::string> names = converted_names(b);
  std::vector<std::string> args = {"--undo"};
  args.insert(args.end(), names.begin(), names.end());
  const RunResult r = e2e::run_kestrune(dir, args);
  EXPECT_EQ(r.out, restored_lines(names));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  for (const BasketMessage& m : b.messages) {
    if (m.done_before) continue;
    EXPECT_EQ(read_file(dir + "/" + m.name), m.original) << m.name << " (" << m.kind << ")";
    EXPECT_TRUE(e2e::archive_set(dir + "/" + m.name)) << m.name << " (" << m.kind << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UndoEveryKind,
    ::testing::Values(UndoCase{"WINCIM", CODING_WINCIM, Copy::NONE}, UndoCase{"DOSCIM", CODING_DOSCIM, Copy::NONE},
                      UndoCase{"WINCIM_after_cp_a", CODING_WINCIM, Copy::CP_A},
                      UndoCase{"DOSCIM_after_cp_a", CODING_DOSCIM, Copy::CP_A},
                      UndoCase{"WINCIM_after_cp_r", CODING_WINCIM, Copy::CP_R}),
    [](const ::testing::TestParamInfo<UndoCase>& info) { return std::string(info.param.what); });

TEST(Undo, ThenARunInTheOtherCodingGivesThatCodingsBytes) {
  const Basket& wincim = basket_for(CODING_WINCIM);
  const Basket& doscim = basket_for(CODING_DOSCIM);
  ASSERT_EQ(wincim.messages.size(), doscim.messages.size());
  TempDir dir;
  lay_out(wincim, dir.path());
  convert_all(wincim, dir.path());
  const std::vector<std::string> names = converted_names(wincim);
  std::vector<std::string> args = {"--undo"};
  args.insert(args.end(), names.begin(), names.end());
  ASSERT_EQ(e2e::run_kestrune(dir.path(), args).exit_code, 0);
  convert_all(doscim, dir.path());
  for (std::size_t i = 0; i < doscim.messages.size(); ++i) {
    const BasketMessage& m = doscim.messages[i];
    ASSERT_EQ(m.name, wincim.messages[i].name);
    ASSERT_EQ(m.original, wincim.messages[i].original);
    if (m.done_before) continue;
    EXPECT_EQ(read_file(dir / m.name), m.once) << m.name << " (" << m.kind << ")";
    EXPECT_FALSE(e2e::archive_set(dir / m.name)) << m.name;
  }
}

// The basket's first converted message with an attachment and one without.
struct Picked {
  const BasketMessage* attached = nullptr;
  const BasketMessage* plain = nullptr;
  const BasketMessage* done_before = nullptr;
  const BasketMessage* other = nullptr;
};

Picked pick(const Basket& b) {
  Picked p;
  for (const BasketMessage& m : b.messages) {
    if (m.done_before) {
      if (!p.done_before) p.done_before = &m;
    } else if (m.attachment) {
      if (!p.attached) p.attached = &m;
    } else if (!p.plain && m.once != m.original) {
      p.plain = &m;
    } else if (!p.other && m.once != m.original) {
      p.other = &m;
    }
  }
  return p;
}

TEST(Undo, ADamagedOrMissingOriginalAChangedMessageAndOneNeverConvertedAreRefusedAndNothingIsWritten) {
  const Basket& b = basket_for(CODING_WINCIM);
  const Picked p = pick(b);
  ASSERT_TRUE(p.attached && p.plain && p.done_before && p.other);
  TempDir dir;
  lay_out(b, dir.path());
  convert_all(b, dir.path());
  // One byte of the attached message's original turned, the plain one's gone.
  const std::string damaged = std::string(kStore) + "/" + hash_name(p.attached->original);
  std::string bytes = read_file(dir / damaged);
  bytes[bytes.size() / 2] ^= 0x20;
  e2e::write_file(dir / damaged, bytes);
  const std::string missing = std::string(kStore) + "/" + hash_name(p.plain->original);
  fs::remove(dir / missing);
  // The other one written to after its conversion.
  e2e::write_file(dir / p.other->name, p.other->once + "a line the user added\r\n");
  const auto before = snapshot(dir.path());
  const RunResult r = e2e::run_kestrune(
      dir.path(), {"--undo", p.attached->name, p.plain->name, p.other->name, p.done_before->name, "NONE.PLX"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kestrune: " + p.attached->name + " not restored: its kept original " + damaged +
                       " is damaged: its bytes are not those it was kept with\n" + "kestrune: " + p.plain->name +
                       " not restored: its kept original " + missing + " is missing\n" + "kestrune: " +
                       p.other->name + " not restored: its bytes have changed since its conversion\n" +
                       "kestrune: " + p.done_before->name +
                       " not restored: no original of it was kept (it was converted before originals were kept)\n" +
                       "kestrune: NONE.PLX not restored: no such file\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(snapshot(dir.path()), before);
}

// The names of the dry run's lines that end in what is asked of them.
std::vector<std::string> names_saying(const std::string& out, std::string_view what) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    start = end == std::string::npos ? out.size() : end + 1;
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos && line.compare(colon + 2, what.size(), what) == 0)
      names.push_back(line.substr(0, colon));
  }
  return names;
}

// A folder in every state --status tells: new, done with its original
// kept, done with it missing, changed since its conversion, done before
// any original was kept.
TEST(Status, TellsEachMessageAndTheStoreAndWritesNothing) {
  const Basket& b = basket_for(CODING_WINCIM);
  const Picked p = pick(b);
  TempDir dir;
  lay_out(b, dir.path());
  convert_all(b, dir.path());
  ASSERT_EQ(e2e::run_kestrune(dir.path(), {"--undo", p.attached->name}).exit_code, 0);
  fs::remove(dir / (std::string(kStore) + "/" + hash_name(p.plain->original)));
  e2e::write_file(dir / p.other->name, p.other->once + "more\r\n");
  // A done message touched: a run's lookup would bring its records up to
  // date; these commands must not.
  const BasketMessage* touched = nullptr;
  for (const BasketMessage& m : b.messages)
    if (!m.done_before && &m != p.attached && &m != p.plain && &m != p.other) touched = &m;
  ASSERT_NE(touched, nullptr);
  const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / touched->name).c_str(), long_ago, AT_SYMLINK_NOFOLLOW), 0);
  const auto before = snapshot(dir.path());
  const RunResult r = e2e::run_kestrune(dir.path(), {"--status"});
  std::string expected;
  std::size_t fresh = 0, done = 0;
  for (const BasketMessage& m : b.messages) {
    std::string state = ": done, original kept";
    if (&m == p.attached) state = ": new";
    if (&m == p.plain) state = ": done, its kept original is missing";
    if (&m == p.other) state = ": new, changed since its conversion";
    if (m.done_before) state = ": done";
    (state.starts_with(": new") ? fresh : done) += 1;
    expected += m.name + state + "\n";
  }
  std::uint64_t kept = 0, kept_bytes = 0;
  for (const auto& e : fs::directory_iterator(dir / kStore)) {
    if (e.path().filename() == ".last-prune") continue;  // the store's own date of its last look, no original
    ++kept;
    kept_bytes += fs::file_size(e.path());
  }
  expected += std::to_string(b.messages.size()) + " messages: " + std::to_string(fresh) + " new, " +
              std::to_string(done) + " done, 0 waiting\n" + "store of originals: " + std::to_string(kept) +
              " files, " + std::to_string(kept_bytes) + " bytes\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(snapshot(dir.path()), before);
  // The dry run over the same folder: only the undone message and the
  // changed one are new.
  const RunResult dry = e2e::run_kestrune(dir.path(), {"--dry-run"});
  std::vector<std::string> fresh_names = {p.attached->name, p.other->name};
  std::sort(fresh_names.begin(), fresh_names.end());
  EXPECT_EQ(names_saying(dry.out, "would be converted in WINCIM coding"), fresh_names);
  EXPECT_EQ(dry.err, "");
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_EQ(snapshot(dir.path()), before);
}

// The full path of a program on this process's PATH, or "".
std::string on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

struct DryRunCase {
  const char* what;
  Coding coding;
  bool munpack_missing;  // the run's PATH holds uudecode alone
};

class DryRun : public ::testing::TestWithParam<DryRunCase> {};

TEST_P(DryRun, WritesNothingAndListsExactlyTheMessagesTheRunConverts) {
  const DryRunCase& c = GetParam();
  const Basket& b = basket_for(c.coding);
  TempDir dir;
  TempDir dl;
  TempDir bin;
  e2e::RunOptions options;
  if (c.munpack_missing) {
    const std::string uudecode = on_path("uudecode");
    ASSERT_NE(uudecode, "");
    fs::create_symlink(uudecode, bin / "uudecode");
    options.path = bin.path();
  }
  lay_out(b, dir.path());
  e2e::write_file(dir / "letter.doc", "a file the move takes along");
  std::vector<std::string> args = b.args();
  args.push_back("-d" + dl.path());
  args.insert(args.begin(), "--dry-run");
  const auto before = snapshot(dir.path());
  const auto dl_before = snapshot(dl.path());
  const RunResult dry = e2e::run_kestrune(dir.path(), args, options);
  EXPECT_EQ(dry.err, "");
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_EQ(snapshot(dir.path()), before);
  EXPECT_EQ(snapshot(dl.path()), dl_before);
  EXPECT_EQ(names_saying(dry.out, "would be moved to " + dl.path()),
            (std::vector<std::string>{b.bystander_name, "letter.doc"}));

  args.erase(args.begin());
  const RunResult real = e2e::run_kestrune(dir.path(), args, options);
  ASSERT_EQ(real.exit_code, c.munpack_missing ? 3 : 0) << real.err;
  std::vector<std::string> converted, left;
  for (const BasketMessage& m : b.messages) {
    if (m.done_before) continue;
    const bool done = !e2e::archive_set(dir / m.name) &&
                      e2e::exists(dir / (std::string(kStore) + "/" + hash_name(m.original)));
    (done ? converted : left).push_back(m.name);
  }
  EXPECT_EQ(names_saying(dry.out, "would be converted in "), converted);
  EXPECT_EQ(names_saying(dry.out, "would be left as it came: munpack not found (install the package mpack)"), left);
  EXPECT_EQ(left.empty(), !c.munpack_missing);
  EXPECT_TRUE(e2e::exists(dl / "letter.doc"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DryRun,
                         ::testing::Values(DryRunCase{"WINCIM", CODING_WINCIM, false},
                                           DryRunCase{"DOSCIM", CODING_DOSCIM, false},
                                           DryRunCase{"WINCIM_munpack_missing", CODING_WINCIM, true}),
                         [](const ::testing::TestParamInfo<DryRunCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace kestrune::faults
