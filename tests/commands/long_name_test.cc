// Attachment names longer than a file system holds: munpack takes a name
// as the mail gives it and, where the file cannot be made, stores nothing
// and still exits 0. The copy munpack reads names such a file shorter, by
// the rule every stored name follows (its extension kept), so that the
// attachment comes out; the input itself stays as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "extract/extract_support.h"
#include "commands/decoded_names.h"
#include "commands/decoder.h"
#include "support/fault_env.h"

namespace kestrune {
namespace {

using extract_test::WorkFolder;
using extract_test::read_file;
using extract_test::tree;
using extract_test::write_file;

std::string rep(std::size_t n, std::string_view piece) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

TEST(FitName, CutsToTheLimitKeepingTheExtensionAndWholeCharacters) {
  const struct {
    const char* what;
    std::string name;
    std::size_t max;
    std::string fitted;
  } cases[] = {
      {"a name that fits", "photo.gif", 200, "photo.gif"},
      {"exactly the limit", std::string(200, 'a'), 200, std::string(200, 'a')},
      {"no extension", std::string(300, 'a'), 200, std::string(200, 'a')},
      {"the extension is kept", std::string(296, 'n') + ".pdf", 200, std::string(196, 'n') + ".pdf"},
      {"only the last extension", std::string(290, 'a') + ".tar.gz", 200, std::string(197, 'a') + ".gz"},
      {"a tail too long to be an extension", "x." + std::string(300, 'e'), 200, "x." + std::string(198, 'e')},
      {"a leading dot is no extension", "." + std::string(300, 'a'), 200, "." + std::string(199, 'a')},
      {"a UTF-8 character is not split", "a" + rep(150, "\xC3\xA9") + ".txt", 200, "a" + rep(97, "\xC3\xA9") + ".txt"},
      {"a short limit", "abcdef.txt", 5, "a.txt"},
      {"an extension as long as the limit", "ab.txt", 4, "ab.t"},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_name(c.name, c.max), c.fitted) << c.what;
}

TEST(StoredNameLimit, LeavesRoomForTheDescriptionAndANumber) {
  const struct {
    std::size_t file_system, stored;
  } cases[] = {{0, MAX_STORED_NAME}, {255, MAX_STORED_NAME}, {210, 200}, {209, 199}, {143, 133}, {12, 6}};
  for (const auto& c : cases) EXPECT_EQ(stored_name_limit(c.file_system), c.stored) << c.file_system;
  EXPECT_EQ(safe_file_name(std::string(296, 'n') + ".pdf"), std::string(196, 'n') + ".pdf");
  EXPECT_EQ(safe_file_name("../" + std::string(296, 'n') + ".pdf", 100), std::string(96, 'n') + ".pdf");
}

// The copy with max 20, from the text in to out, byte for byte.
std::string fitted_copy(const std::string& in, std::size_t max = 20) {
  write_file("in", in);
  FaultEnv env;
  std::uint64_t copied = 0;
  const Status s = copy_with_names_fitted(env, "in", "out", max, &copied);
  EXPECT_TRUE(s.ok()) << s.message();
  const std::string out = read_file("out");
  EXPECT_EQ(copied, out.size());
  std::remove("in");
  std::remove("out");
  return out;
}

const std::string LONG = std::string(30, 'n') + ".pdf";  // 34 bytes
const std::string FIT = std::string(16, 'n') + ".pdf";   // 20

TEST(NamesFittedCopy, OnlyNameValuesOfHeadersLongerThanTheLimitChange) {
  WorkFolder f;
  const struct {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"quoted name", "Content-Type: application/pdf; name=\"" + LONG + "\"\n",
       "Content-Type: application/pdf; name=\"" + FIT + "\"\n"},
      {"filename, CR LF kept", "Content-Disposition: attachment; filename=\"" + LONG + "\"\r\n",
       "Content-Disposition: attachment; filename=\"" + FIT + "\"\r\n"},
      {"unquoted name ends at a semicolon in Content-Type", "Content-Type: a/b; name=" + LONG + "; x=y\n",
       "Content-Type: a/b; name=\"" + FIT + "\"; x=y\n"},
      {"unquoted filename runs past a semicolon in Content-Disposition",
       "Content-Disposition: attachment; filename=x;" + LONG + " size=9\n",
       "Content-Disposition: attachment; filename=\"x;" + std::string(14, 'n') + ".pdf\" size=9\n"},
      {"a folded line", "Content-Type: application/pdf;\n\tname=\"" + LONG + "\"\n",
       "Content-Type: application/pdf;\n\tname=\"" + FIT + "\"\n"},
      {"blanks around the equals sign", "Content-Type: a/b; NAME = \"" + LONG + "\"\n",
       "Content-Type: a/b; NAME = \"" + FIT + "\"\n"},
      {"the last path part alone", "Content-Type: a/b; name=\"dir/sub/" + LONG + "\"\n",
       "Content-Type: a/b; name=\"" + FIT + "\"\n"},
      {"escapes undone, quotes and backslashes as munpack writes them",
       "Content-Type: a/b; name=\"a\\\"b\\\\" + LONG + "\"\n",
       "Content-Type: a/b; name=\"aXbX" + std::string(12, 'n') + ".pdf\"\n"},
      {"a quote left open ends before the CR", "Content-Type: a/b; name=\"" + LONG + "\r\n",
       "Content-Type: a/b; name=\"" + FIT + "\"\r\n"},
      {"a short name stays", "Content-Type: a/b; name=\"short.pdf\"\n", "Content-Type: a/b; name=\"short.pdf\"\n"},
      {"a long path of a short name stays", "Content-Type: a/b; name=\"" + std::string(40, 'd') + "/x.pdf\"\n",
       "Content-Type: a/b; name=\"" + std::string(40, 'd') + "/x.pdf\"\n"},
      {"other parameters stay", "Content-Type: a/b; xname=\"" + LONG + "\"; name*0=\"" + LONG + "\"\n",
       "Content-Type: a/b; xname=\"" + LONG + "\"; name*0=\"" + LONG + "\"\n"},
      {"other fields stay", "Subject: name=\"" + LONG + "\"\n", "Subject: name=\"" + LONG + "\"\n"},
      {"a body line stays, a part's header after its boundary changes",
       "Content-Type: multipart/mixed; boundary=\"B\"\n\nContent-Type: a/b; name=\"" + LONG + "\"\n--B\n"
       "Content-Type: a/b; name=\"" + LONG + "\"\n\nContent-Type: a/b; name=\"" + LONG + "\"",
       "Content-Type: multipart/mixed; boundary=\"B\"\n\nContent-Type: a/b; name=\"" + LONG + "\"\n--B\n"
       "Content-Type: a/b; name=\"" + FIT + "\"\n\nContent-Type: a/b; name=\"" + LONG + "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(fitted_copy(c.in), c.out) << c.what;
}

TEST(NamesFittedCopy, CopiesEveryOtherByteAsItStands) {
  WorkFolder f;
  // Long lines of every byte value, a line longer than any looked at, no
  // line feed at the end.
  std::string text = "Content-Type: a/b; name=\"short.pdf\"\r\n\r\n" + fixture::payload(200000, 3) + "\n" +
                     std::string(70000, 'x') + "\n--B\nContent-Type: a/b; name=" + std::string(70000, 'y');
  EXPECT_EQ(fitted_copy(text), text);
}

std::string mime_part(const std::string& name, const std::string& data) {
  return "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"XYZ\"\n\n--XYZ\n"
         "Content-Type: text/plain\n\nThe report.\n--XYZ\n"
         "Content-Type: application/pdf; name=\"" + name + "\"\nContent-Transfer-Encoding: base64\n"
         "Content-Disposition: attachment; filename=\"" + name + "\"\n\n" +
         fixture::base64(data) + "--XYZ--\n";
}

// With the real munpack: a name of 300 bytes, and one of 240 (which the
// file system holds, but no stored name is that long), come out under the
// stored name; whether the file system's limit can be read or not.
TEST(MunpackLongName, TheAttachmentComesOutUnderItsShortenedName) {
  const std::string data = fixture::payload(3000, 8);
  for (const std::size_t length : {300u, 240u}) {
    for (const bool limit_known : {true, false}) {
      SCOPED_TRACE(std::to_string(length) + (limit_known ? "" : ", no limit read"));
      WorkFolder f;
      const std::string name = std::string(length - 4, 'n') + ".pdf";
      const std::string input = mime_part(name, data);
      write_file("kestrune.mm", input);
      FaultEnv env;
      if (!limit_known) env.inject({.op = FaultOp::NAME_LIMIT, .err = EIO});
      Report report(env);
      DecodeOutcome out;
      const Status s = run_decoder(env, report, DecoderKind::MUNPACK, "kestrune.mm", false, &out);
      ASSERT_TRUE(s.ok()) << s.message();
      const std::string stored = std::string(196, 'n') + ".pdf";
      // munpack's description takes the name without its extension, and
      // ".desc": one byte over, it is cut as any stored name is.
      const std::string desc = std::string(195, 'n') + ".desc";
      EXPECT_EQ(out.stored, (std::vector<StoredFile>{{std::string(196, 'n') + ".desc", desc}, {stored, stored}}));
      EXPECT_EQ(read_file(stored), data);
      EXPECT_EQ(read_file("kestrune.mm"), input);
      EXPECT_EQ(tree("."), (std::vector<std::string>{"kestrune.mm", desc, stored}));
      EXPECT_EQ(env.count(FaultOp::NAME_LIMIT), 1);
    }
  }
}

}  // namespace
}  // namespace kestrune
