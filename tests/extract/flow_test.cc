// A whole run with a download folder over messages that carry real
// attachments: the attachments are decoded, the messages rewritten and
// marked, and every decoded file ends up in the download folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "extract_support.h"
#include "convert/block_loop.h"
#include "run/run.h"
#include "support/fault_env.h"
#include "support/fixture.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using extract_test::WorkFolder;
using extract_test::files_in;
using extract_test::read_file;
using extract_test::write_file;

std::string uuencoded_message(std::string_view name, std::string_view data) {
  return fixture::internet_message(
      "From: jane@example.org\nSender: jane@example.org\nSubject: photo\n\nHere it is:\n" +
      fixture::uuencode(name, data) + "Jane\n");
}

std::string base64_message(std::string_view name, std::string_view data) {
  const std::string n(name);
  return fixture::internet_message(
      "From: jane@example.org\nSender: jane@example.org\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"XYZ\"\n\n"
      "--XYZ\nContent-Type: application/pdf; name=\"" + n + "\"\n"
      "Content-Transfer-Encoding: base64\n"
      "Content-Disposition: attachment; filename=\"" + n + "\"\n\n" +
      fixture::base64(data) + "--XYZ--\n");
}

TEST(WholeRun, AttachmentsReachTheDownloadFolderAndMessagesAreDone) {
  WorkFolder f;
  const std::string dl = f.at("download folder");
  fs::create_directory(dl);
  // Long names with blanks: the decoded files keep them (munpack writes
  // "X" for a blank), the messages' 8+4 short forms would find nothing.
  // The conversion counts "@" and the byte after it as one character of a
  // data line, so a first data line holding "@" does not pass for a full
  // one: the first 45 bytes encode without it.
  const std::string photo = std::string(45, 'A') + fixture::payload(555, 31);
  const std::string report = fixture::payload(900, 32);
  const std::string fetched = fixture::payload(300, 33);
  const std::string a = uuencoded_message("my holiday photo.gif", photo);
  const std::string b = base64_message("annual report.pdf", report);
  write_file("A.PLX", a);
  write_file("B.PLX", b);
  write_file(dl + "/NONAME.001", fixture::uuencode("fetched.bin", fetched));

  FaultEnv env;
  RunState state(env);
  const std::vector<std::string> args = {"-d" + dl};
  ASSERT_EQ(run(state, args), EXIT_DONE);

  EXPECT_EQ(files_in(dl), (std::vector<std::string>{".kestrune.index", "NONAME.001", "annualXreport.pdf",
                                                    "fetched.bin", "my holiday photo.gif"}));
  EXPECT_EQ(read_file(dl + "/my holiday photo.gif"), photo);
  EXPECT_EQ(read_file(dl + "/annualXreport.pdf"), report);
  EXPECT_EQ(read_file(dl + "/fetched.bin"), fetched);
  EXPECT_EQ(files_in(f.work()),
            (std::vector<std::string>{".kestrune.index", "A.PLX", "B.PLX", "kestrune.mm", "mlog"}));
  for (const char* name : {"A.PLX", "B.PLX"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(state.marks.archive_set(name));
  }
  // Each message now holds its conversion, decode notice and all.
  Settings settings;
  settings.download_dir = dl;
  EXPECT_EQ(read_file("A.PLX"), convert_message(fixture::as_bytes(a), settings).bytes);
  EXPECT_EQ(read_file("B.PLX"), convert_message(fixture::as_bytes(b), settings).bytes);
  EXPECT_EQ(env.err(), "");

  // A second run finds nothing new anywhere.
  FaultEnv again;
  ASSERT_EQ(run(again, args), EXIT_DONE);
  EXPECT_EQ(files_in(dl), (std::vector<std::string>{".kestrune.index", "NONAME.001", "annualXreport.pdf",
                                                    "fetched.bin", "my holiday photo.gif"}));
  EXPECT_EQ(files_in(f.work()),
            (std::vector<std::string>{".kestrune.index", "A.PLX", "B.PLX", "kestrune.mm", "mlog"}));
  EXPECT_EQ(again.count(FaultOp::RUN_PROCESS), 0);
}

}  // namespace
}  // namespace kestrune
