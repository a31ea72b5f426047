// The mail client appends to a message while Kestrune converts it (a
// large message and a writer started at the same time): the appended text
// is never lost. The message is left with all its bytes and new, a line
// says so, and the next run converts the whole of it, once.
#include <sys/stat.h>

#include <fstream>

#include "e2e/harness.h"
#include "faults/fault_suite.h"
#include "convert/block_loop.h"
#include "support/fixture.h"

namespace kestrune::faults {
namespace {

constexpr std::size_t LARGE = 8 * 1024 * 1024;
constexpr int ATTEMPTS = 3;

std::string large_letter() {
  std::string text = "From: Jane Doe <jane@example.org>\nSender: jane@example.org\nSubject: the long report\n\n";
  for (int line = 0; text.size() < LARGE; ++line)
    text += "Line " + std::to_string(line) + " of the report, with the figures of the year.\n";
  return fixture::internet_message(text);
}

std::int64_t size_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The size of the hidden copy the conversion writes into, -1 while there
// is none.
std::int64_t converted_copy_size(const std::string& dir) {
  for (const std::string& name : e2e::names_in(dir))
    if (name.starts_with(".kestrune-copy-")) return size_of(dir + "/" + name);
  return -1;
}

class ChangedMessage : public FaultSuite {};

TEST_F(ChangedMessage, TextAppendedDuringTheConversionIsNeverLost) {
  const std::string original = large_letter();
  const std::string appended = "P.S. I forgot the last page.\n";
  bool caught = false;
  for (int attempt = 1; attempt <= ATTEMPTS && !caught; ++attempt) {
    e2e::TempDir dir;
    const std::string path = dir / "BIG.PLX";
    e2e::write_file(path, original);
    Launch l;
    l.fault_after = Micros(0);
    // While the converted copy is only part-written, the conversion is
    // under way and its write-back still to come.
    l.fault = [&](pid_t) {
      const std::int64_t tmp = converted_copy_size(dir.path());
      if (tmp <= 0 || tmp >= static_cast<std::int64_t>(original.size())) return false;
      std::ofstream(path, std::ios::binary | std::ios::app) << appended;
      return true;
    };
    const Outcome o = run(dir.path(), l);
    ++tally_.faults;
    EXPECT_EQ(o.exit_code, 0);
    if (!o.fault_done) continue;  // converted before the writer got in
    caught = true;
    EXPECT_EQ(o.err, "kestrune: BIG.PLX left as it was: another program changed it during its conversion\n");
    EXPECT_TRUE(e2e::read_file(path) == original + appended) << "BIG.PLX lost bytes";
    EXPECT_TRUE(e2e::archive_set(path));

    const Outcome next = run(dir.path(), Launch{});
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(next.err, "");
    EXPECT_TRUE(e2e::read_file(path) == convert_message(fixture::as_bytes(original + appended), Settings{}).bytes)
        << "BIG.PLX is not the conversion of all its text";
    EXPECT_FALSE(e2e::archive_set(path));
    EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
  }
  EXPECT_TRUE(caught) << "the writer never got in during a conversion in " << ATTEMPTS << " runs";
}

}  // namespace
}  // namespace kestrune::faults
