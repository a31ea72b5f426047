// Decoder runs that share the run's private folder while earlier files
// still wait in it to be stored: each run must find the work folder and
// munpack's TMPDIR as a fresh folder would have them, so that it gives
// what a decoder run in a folder of its own gives, whatever the runs
// before it left there (a failed run's file cut short, the part of a split
// message). A folder that cannot be emptied is not used again; the folder
// goes once nothing waits in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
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

struct Step {
  const char* what;
  DecoderKind kind;
  std::string input;  // the text of kestrune.mm
};

// A split message's part: munpack keeps it in TMPDIR until it has all of
// them, and then stores the whole.
std::string part(int number, const std::string& text) {
  return "MIME-Version: 1.0\n"
         "Content-Type: message/partial; id=\"split-1\"; number=" + std::to_string(number) + "; total=2\n\n" + text;
}

std::vector<Step> steps() {
  const std::string first = extract_test::mime_message("a.bin", fixture::payload(2000, 41));
  const std::string cut = extract_test::mime_message("cut.bin", fixture::payload(3000, 42));
  const std::string split = extract_test::mime_message("split.bin", fixture::payload(1500, 43));
  const std::size_t half = split.find('\n', split.size() / 2) + 1;
  return {
      {"munpack, a file", DecoderKind::MUNPACK, first},
      // Three characters of a line, then the end: munpack warns, and its
      // file cut short stays in the work folder until it is emptied.
      {"munpack, a text cut short", DecoderKind::MUNPACK, cut.substr(0, cut.find('\n', cut.size() / 2) + 4) + "\n"},
      {"uudecode, the same name with other bytes", DecoderKind::UUDECODE,
       fixture::uuencode("a.bin", fixture::payload(900, 44))},
      {"munpack, the first half of a split message", DecoderKind::MUNPACK, part(1, split.substr(0, half))},
      {"munpack, its second half", DecoderKind::MUNPACK, part(2, split.substr(half))},
      {"uudecode, no begin line", DecoderKind::UUDECODE, "no encoded file here\n"},
      {"munpack, another file", DecoderKind::MUNPACK,
       extract_test::mime_message("c.bin", fixture::payload(700, 45))},
  };
}

// What one decoder run gave: its status, and the files it holds with
// their bytes.
struct Result {
  std::string status;
  int exit_code = -1;
  std::vector<std::string> held;  // "original -> wanted: bytes"
  friend bool operator==(const Result&, const Result&) = default;
};

void PrintTo(const Result& r, std::ostream* os) {
  *os << "{" << r.status << ", exit " << r.exit_code;
  for (const std::string& h : r.held) *os << ", " << h.substr(0, h.find(':'));
  *os << "}";
}

// The private folders standing in the current folder.
int private_folders() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().filename().string().starts_with(".kestrune-decode-")) ++n;
  return n;
}

// Runs every step in turn in the current folder, each run's files held
// until all have run, then stores them in order. shared: the runs share
// one private folder; else each makes its own. *folders: the private
// folders standing after each step.
std::vector<Result> run_steps(FaultEnv& env, bool shared, std::vector<int>* folders) {
  Report report(env);
  SharedDecodeFolder kept;
  std::vector<std::shared_ptr<HeldFiles>> waiting;
  std::vector<Result> results;
  for (const Step& step : steps()) {
    SCOPED_TRACE(step.what);
    write_file("kestrune.mm", step.input);
    DecodeOutcome out;
    const Status s = run_decoder(env, report, step.kind, "kestrune.mm", true, &out,
                                 DecodePlacing{.hold = true, .download_dir = {}, .shared = shared ? &kept : nullptr});
    Result r{s.ok() ? "ok" : s.message(), out.exit_code, {}};
    if (out.held) {
      for (const HeldFile& f : out.held->files) r.held.push_back(f.original + " -> " + f.wanted + ": " + read_file(f.temp));
      waiting.push_back(out.held);
    }
    results.push_back(r);
    folders->push_back(private_folders());
  }
  for (const auto& held : waiting)
    for (const HeldFile& f : held->files) {
      StoredFile stored;
      EXPECT_TRUE(held->store(f, &stored).ok()) << f.wanted;
    }
  waiting.clear();
  return results;
}

TEST(SharedDecodeFolder, EachRunGivesWhatARunInAFolderOfItsOwnGives) {
  FaultEnv alone_env;
  std::vector<Result> alone;
  std::vector<std::string> alone_tree;
  std::string alone_log;
  std::vector<int> alone_folders;
  {
    WorkFolder f;
    alone = run_steps(alone_env, false, &alone_folders);
    alone_tree = tree(f.work());
    alone_log = read_file("mlog");
  }
  FaultEnv env;
  WorkFolder f;
  std::vector<int> folders;
  const std::vector<Result> shared = run_steps(env, true, &folders);

  ASSERT_EQ(shared.size(), alone.size());
  for (std::size_t i = 0; i < shared.size(); ++i) EXPECT_EQ(shared[i], alone[i]) << steps()[i].what;
  // What the steps must give, and what a leftover of an earlier step in the
  // work folder or in TMPDIR would spoil.
  EXPECT_EQ(alone[1].status, "munpack warning: Premature EOF");
  EXPECT_TRUE(alone[4].held.empty());  // the first half went with its run's folder
  EXPECT_EQ(alone[5].status, "uudecode failed with exit status 2: kestrune.mm: Invalid or missing 'begin' line");
  // One private folder while files wait in it, where each run had its own.
  EXPECT_EQ(folders, std::vector<int>(shared.size(), 1));
  EXPECT_EQ(alone_folders, (std::vector<int>{1, 1, 2, 3, 4, 4, 5}));
  EXPECT_EQ(tree(f.work()), alone_tree);  // every file stored as before, no private folder left
  EXPECT_EQ(read_file("mlog"), alone_log);
  EXPECT_EQ(read_file("a.bin"), fixture::payload(2000, 41));
  EXPECT_EQ(read_file("a.bin.1"), fixture::payload(900, 44));
  EXPECT_EQ(env.err(), alone_env.err());
}

// A run whose work folder cannot be emptied (the input's copy stays)
// leaves the folder to its waiting files: the next run makes a new one
// (which, failing, goes at once), and the one after it another.
TEST(SharedDecodeFolder, AFolderThatCannotBeEmptiedIsNotUsedAgain) {
  FaultEnv alone_env;
  std::vector<Result> alone;
  std::vector<std::string> alone_tree;
  std::vector<int> ignored;
  {
    WorkFolder f;
    alone = run_steps(alone_env, false, &ignored);
    alone_tree = tree(f.work());
  }
  FaultEnv env;
  env.inject({.op = FaultOp::REMOVE, .err = EACCES, .path = "out/kestrune.mm"});
  WorkFolder f;
  std::vector<int> folders;
  const std::vector<Result> shared = run_steps(env, true, &folders);

  EXPECT_EQ(shared, alone);
  EXPECT_EQ(folders, (std::vector<int>{1, 1, 2, 2, 2, 2, 2}));
  EXPECT_EQ(tree(f.work()), alone_tree);
}

}  // namespace
}  // namespace kestrune
