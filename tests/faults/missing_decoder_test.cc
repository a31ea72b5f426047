// A decoder missing: the program runs with a PATH on which munpack, or
// uudecode, or both cannot be found. A message whose attachment cannot be
// decoded stays as it was and new, run after run; every other message is
// converted once. With the decoders back, the folder settles.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "e2e/harness.h"
#include "faults/fault_suite.h"

namespace kestrune::faults {
namespace {

struct Missing {
  const char* label;
  bool uudecode;
  bool munpack;
};

// How ctest and failure messages show a case.
void PrintTo(const Missing& m, std::ostream* os) { *os << m.label << " missing"; }

// The full path of a program on this process's PATH, or "".
std::string on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

class MissingDecoder : public FaultSuite, public ::testing::WithParamInterface<Missing> {};

TEST_P(MissingDecoder, AttachmentMessagesStayAsTheyWereAndTheOthersConvertOnce) {
  seed(0);  // nothing is drawn at random here
  const Missing missing = GetParam();
  const Basket& b = basket_for(CODING_WINCIM);
  e2e::TempDir dir;
  e2e::TempDir bin;  // the PATH of the program: links to the decoders it may have
  const std::pair<const char*, bool> decoders[] = {{"uudecode", missing.uudecode}, {"munpack", missing.munpack}};
  for (const auto& [program, absent] : decoders) {
    if (absent) continue;
    const std::string real = on_path(program);
    ASSERT_NE(real, "") << program << " is not installed";
    std::filesystem::create_symlink(real, bin / program);
  }
  lay_out(b, dir.path());
  FolderCheck check(b, dir.path(), tally_);

  auto undecodable = [&](const BasketMessage& m) {
    return m.attachment && (m.attachment->decoder == Decoder::UUDECODE ? missing.uudecode : missing.munpack);
  };
  std::vector<const BasketMessage*> first_run, stuck;
  std::string complaints;
  for (const BasketMessage& m : b.messages) {
    if (m.done_before) continue;
    first_run.push_back(&m);
    if (!undecodable(m)) continue;
    stuck.push_back(&m);
    complaints += "kestrune: " + m.name + " left as it was: " +
                  (m.attachment->decoder == Decoder::UUDECODE ? "uudecode" : "munpack") + " not found on PATH\n";
  }
  ASSERT_FALSE(stuck.empty());

  Launch without;
  without.path = bin.path();
  // The second run takes up again just the messages the first had to leave.
  for (int k = 1; k <= 2; ++k) {
    const std::string context = std::string(missing.label) + " missing, run " + std::to_string(k);
    const Outcome o = run(dir.path(), without);
    ++tally_.faults;
    EXPECT_EQ(o.exit_code, 0) << context;
    EXPECT_EQ(o.out, console_of_run(k == 1 ? first_run : stuck)) << context;
    EXPECT_EQ(o.err, complaints) << context;
    look(check, context, false, o);
    for (const BasketMessage& m : b.messages) {
      if (m.done_before) continue;
      const MessageState expected = undecodable(m) ? MessageState::ORIGINAL_NEW : MessageState::CONVERTED_DONE;
      EXPECT_EQ(check.state_of(m), expected) << context << ": " << m.name << " (" << m.kind << ")";
    }
  }
  settle(b, check, dir.path(), std::string(missing.label) + " back on PATH");
}

INSTANTIATE_TEST_SUITE_P(Decoders, MissingDecoder,
                         ::testing::Values(Missing{"both decoders", true, true}, Missing{"uudecode", true, false},
                                           Missing{"munpack", false, true}),
                         [](const ::testing::TestParamInfo<Missing>& info) {
                           return std::string(info.param.uudecode ? "Uudecode" : "") +
                                  (info.param.munpack ? "Munpack" : "");
                         });

}  // namespace
}  // namespace kestrune::faults
