// The real decoders, run on names that a hostile mail can give: nothing may
// appear or change outside the current folder, nothing is written through a
// link, no name becomes an option, and no message or Kestrune file is
// replaced.
#include "commands/decoder.h"
#include "commands/decoded_names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/extract_support.h"
#include "report/report.h"
#include "support/fault_env.h"
#include "support/fixture.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using extract_test::WorkFolder;
using extract_test::exists;
using extract_test::read_file;
using extract_test::tree;
using extract_test::write_file;

constexpr std::string_view kKeep = "bytes that must stay as they are\n";

// What may stand in the test's tree besides the work folder: a folder
// "outside" with a file "target" that a link in the work folder can point
// to.
void make_outside(const WorkFolder& f) {
  fs::create_directory(f.at("outside"));
  write_file(f.at("outside/target"), kKeep);
}

std::vector<std::string> outside_tree() { return {"outside", "outside/target", "work"}; }

// What stands in the work folder before the decoder runs.
enum class Existing { NONE, FILE, LINK };

struct HostileName {
  const char* fault;
  std::string name;    // as the mail gives it; "{root}" is the test's root
  std::string stored;  // where the file must land in the work folder
  Existing existing = Existing::NONE;
  std::string existing_name = {};  // defaults to stored's first choice
};

std::string with_root(std::string s, const WorkFolder& f) {
  const std::string mark = "{root}";
  if (auto at = s.find(mark); at != std::string::npos) s.replace(at, mark.size(), f.root());
  return s;
}

void place_existing(const HostileName& c) {
  if (c.existing == Existing::FILE) write_file(c.existing_name, kKeep);
  if (c.existing == Existing::LINK) fs::create_symlink("../outside/target", c.existing_name);
}

void check_existing_kept(const HostileName& c) {
  if (c.existing == Existing::FILE) {
    EXPECT_EQ(read_file(c.existing_name), kKeep);
  } else if (c.existing == Existing::LINK) {
    ASSERT_TRUE(fs::is_symlink(c.existing_name));
    EXPECT_EQ(fs::read_symlink(c.existing_name), "../outside/target");
  }
}

// The work folder's entries after a decode: the input, what was there, and
// the stored file, nothing else (no private folder left).
std::vector<std::string> expected_work(const std::string& input, const HostileName& c) {
  std::vector<std::string> names{input, c.stored};
  if (c.existing != Existing::NONE && c.existing_name != c.stored) names.push_back(c.existing_name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

const std::vector<HostileName> kUudecodeNames = {
    {"relative name climbs out", "../x", "x"},
    {"relative name climbs two levels", "../../x", "x"},
    {"absolute name", "{root}/outside/abs", "abs"},
    {"name is an option", "-rf", "_rf"},
    {"name is standard output", "-", "_"},
    {"name is a device", "/dev/stdout", "stdout"},
    {"name with a subfolder", "a/b", "b"},
    {"DOS path", "C:\\TEMP\\PHOTO.GIF", "PHOTO.GIF"},
    {"hidden name", ".profile", "_profile"},
    {"name of a message", "A.PLX", "A.PLX.1"},
    {"name of a message in lower case", "b.plx", "b.plx.1"},
    {"name of the unpack file, the input itself", "kestrune.mm", "kestrune.mm.1",
     Existing::FILE, "kestrune.mm"},
    {"name of the temporary file", "KESTRUNE.TMP", "KESTRUNE.TMP.1"},
    {"name of the log", "mlog", "mlog.1"},
    {"existing message file", "A.PLX", "A.PLX.1", Existing::FILE, "A.PLX"},
    {"existing link under the name", "link", "link.1", Existing::LINK, "link"},
    {"existing ordinary file is kept", "photo.gif", "photo.gif.1", Existing::FILE, "photo.gif"},
    {"blanks and quotes", "my \"best\" photo.gif", "my \"best\" photo.gif"},
};

TEST(UudecodeHostileNames, StoreOnlyInsideTheFolderUnderASafeName) {
  for (const HostileName& c : kUudecodeNames) {
    SCOPED_TRACE(c.fault);
    WorkFolder f;
    make_outside(f);
    const std::string data = fixture::payload(300, 1);
    const std::string name = with_root(c.name, f);
    place_existing(c);
    // The input goes in after the existing file so that the input case
    // (the name kestrune.mm) holds the encoded data.
    write_file("kestrune.mm", fixture::uuencode(name, data));

    FaultEnv env;

    Report report(env);
    DecodeOutcome out;
    ASSERT_TRUE(run_decoder(env, report, DecoderKind::UUDECODE, "kestrune.mm", false, &out).ok());
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.stored, (std::vector<StoredFile>{{name, c.stored}}));
    EXPECT_EQ(read_file(c.stored), data);
    if (c.existing_name != "kestrune.mm" && c.existing_name != c.stored) check_existing_kept(c);
    EXPECT_EQ(tree(f.root()), [&] {
      std::vector<std::string> all = outside_tree();
      for (const std::string& n : expected_work("kestrune.mm", c)) all.push_back("work/" + n);
      std::sort(all.begin(), all.end());
      return all;
    }());
    EXPECT_EQ(read_file(f.at("outside/target")), kKeep);
    EXPECT_EQ(env.err(), "");
  }
}

const std::vector<HostileName> kMunpackNames = {
    {"relative name climbs out", "../x", "x"},
    {"relative name climbs far", "../../../../../tmp/x", "x"},
    {"absolute name", "{root}/outside/abs", "abs"},
    {"name with a subfolder", "a/b.txt", "b.txt"},
    {"dots inside a path", "a/../../y", "y"},
    {"name is an option", "-x", "_x"},
    {"hidden name", ".hidden", "_hidden"},
    {"blanks become X", "sp ace.bin", "spXace.bin"},
    {"name of a message", "A.PLX", "A.PLX.1"},
    {"existing message file", "A.PLX", "A.PLX.1", Existing::FILE, "A.PLX"},
    {"name of the log", "MLOG", "MLOG.1"},
    {"name of the unpack file, the input itself", "kestrune.mm", "kestrune.mm.1",
     Existing::FILE, "kestrune.mm"},
    {"existing link under the name", "link", "link.1", Existing::LINK, "link"},
    {"existing ordinary file is kept", "photo.gif", "photo.gif.1", Existing::FILE, "photo.gif"},
};

TEST(MunpackHostileNames, StoreOnlyInsideTheFolderUnderASafeName) {
  for (const HostileName& c : kMunpackNames) {
    SCOPED_TRACE(c.fault);
    WorkFolder f;
    make_outside(f);
    const std::string data = fixture::payload(400, 2);
    const std::string name = with_root(c.name, f);
    place_existing(c);
    write_file("kestrune.mm", extract_test::mime_message(name, data));

    FaultEnv env;

    Report report(env);
    DecodeOutcome out;
    ASSERT_TRUE(run_decoder(env, report, DecoderKind::MUNPACK, "kestrune.mm", false, &out).ok());
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.stored, (std::vector<StoredFile>{{name, c.stored}}));
    EXPECT_EQ(read_file(c.stored), data);
    if (c.existing_name != "kestrune.mm") check_existing_kept(c);
    EXPECT_EQ(tree(f.root()), [&] {
      std::vector<std::string> all = outside_tree();
      for (const std::string& n : expected_work("kestrune.mm", c)) all.push_back("work/" + n);
      std::sort(all.begin(), all.end());
      return all;
    }());
    EXPECT_EQ(read_file(f.at("outside/target")), kKeep);
  }
}

// A name parameter without quotes ends, as munpack reads it, at a blank or
// the line end; a ";" is part of it, and munpack writes it as "X". The
// stored file is known by the name the mail gave.
TEST(MunpackUnquotedName, IsReadUpToTheParameterEnd) {
  const struct {
    const char* fault;
    std::string disposition;  // the Content-Disposition field's line
    std::string original;
    std::string stored;
  } cases[] = {
      {"name at the line end", "attachment; filename=report.pdf\n", "report.pdf", "report.pdf"},
      {"path before another parameter", "attachment; filename=sub/report.pdf; size=400\n", "sub/report.pdf;",
       "report.pdfX"},
      {"path before a blank", "attachment; filename=sub/report.pdf (the report)\n", "sub/report.pdf",
       "report.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WorkFolder f;
    const std::string data = fixture::payload(400, 4);
    write_file("kestrune.mm", "MIME-Version: 1.0\n"
                              "Content-Type: application/octet-stream\n"
                              "Content-Transfer-Encoding: base64\n"
                              "Content-Disposition: " + c.disposition + "\n" + fixture::base64(data));
    FaultEnv env;
    Report report(env);
    DecodeOutcome out;
    ASSERT_TRUE(run_decoder(env, report, DecoderKind::MUNPACK, "kestrune.mm", false, &out).ok());
    EXPECT_EQ(out.stored, (std::vector<StoredFile>{{c.original, c.stored}}));
    EXPECT_EQ(read_file(c.stored), data);
  }
}

// munpack keeps the parts of a split message in $TMPDIR; they must stay in
// the private folder and go with it.
TEST(MunpackPartialMessage, KeepsNothingInTheTemporaryFolder) {
  WorkFolder f;
  fs::create_directory(f.at("tmp"));
  extract_test::ScopedVariable tmpdir("TMPDIR", f.at("tmp"));
  write_file("kestrune.mm",
             "MIME-Version: 1.0\n"
             "Content-Type: message/partial; id=\"../../../../x\"; number=1; total=2\n\n"
             "Content-Type: application/octet-stream; name=\"p.bin\"\n"
             "Content-Transfer-Encoding: base64\n\nAAAA\n");
  FaultEnv env;
  Report report(env);
  DecodeOutcome out;
  ASSERT_TRUE(run_decoder(env, report, DecoderKind::MUNPACK, "kestrune.mm", true, &out).ok());
  EXPECT_TRUE(out.stored.empty());
  EXPECT_EQ(tree(f.root()), (std::vector<std::string>{"tmp", "work", "work/kestrune.mm",
                                                      "work/mlog"}));
  EXPECT_EQ(read_file("mlog"), "Saving part 1 of 2 ../../../../x\n");
  EXPECT_STREQ(std::getenv("TMPDIR"), f.at("tmp").c_str());
}

TEST(MunpackOutput, GoesToTheLogWhenAsked) {
  WorkFolder f;
  const std::string data = fixture::payload(250, 3);
  write_file("kestrune.mm", extract_test::mime_message("photo.gif", data));
  write_file("mlog", "earlier\n");
  FaultEnv env;
  Report report(env);
  DecodeOutcome out;
  ASSERT_TRUE(run_decoder(env, report, DecoderKind::MUNPACK, "kestrune.mm", true, &out).ok());
  EXPECT_EQ(read_file("mlog"), "earlier\nphoto.gif (application/octet-stream)\n");
  EXPECT_EQ(read_file("photo.gif"), data);
}

TEST(UudecodeInput, TextLineBeginningWithBeginBeforeTheFileIsPassedOver) {
  WorkFolder f;
  const std::string data = fixture::payload(300, 4);
  // The unpack copy starts at the first "begin" anywhere, so its first line
  // often is ordinary text, which uudecode would stop at.
  write_file("kestrune.mm", "beginning of the mail, then the file\n" +
                                fixture::uuencode("photo.gif", data));
  FaultEnv env;
  Report report(env);
  DecodeOutcome out;
  ASSERT_TRUE(run_decoder(env, report, DecoderKind::UUDECODE, "kestrune.mm", true, &out).ok());
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stored, (std::vector<StoredFile>{{"photo.gif", "photo.gif"}}));
  EXPECT_EQ(read_file("photo.gif"), data);
}

TEST(UudecodeInput, EncodedNameIsDecodedThenCleaned) {
  WorkFolder f;
  const std::string data = fixture::payload(300, 5);
  // "Li4vZXZpbA==" is "../evil".
  write_file("kestrune.mm", "begin-encoded 644 Li4vZXZpbA==\n" +
                                fixture::uuencode_lines(data) + "end\n");
  FaultEnv env;
  Report report(env);
  DecodeOutcome out;
  ASSERT_TRUE(run_decoder(env, report, DecoderKind::UUDECODE, "kestrune.mm", false, &out).ok());
  EXPECT_EQ(out.stored, (std::vector<StoredFile>{{"../evil", "evil"}}));
  EXPECT_EQ(read_file("evil"), data);
  EXPECT_FALSE(exists(f.at("evil")));
}

TEST(UudecodeFailure, NoBeginLineStoresNoEmptyFile) {
  WorkFolder f;
  write_file("kestrune.mm", "nothing encoded here\n");
  FaultEnv env;
  Report report(env);
  DecodeOutcome out;
  const Status s = run_decoder(env, report, DecoderKind::UUDECODE, "kestrune.mm", true, &out);
  EXPECT_EQ(s.message(), "uudecode failed with exit status 2: kestrune.mm: Invalid or missing 'begin' line");
  EXPECT_TRUE(out.stored.empty());
  EXPECT_EQ(tree(f.work()), (std::vector<std::string>{"kestrune.mm", "mlog"}));
}

// A decoder that cannot be set up fails in its own words, and the
// system's code stays with the failure, so that a caller can still tell a
// full disk from a refusal.
TEST(DecoderSetUpFailure, KeepsTheSystemsCodeUnderItsOwnWords) {
  struct Case {
    const char* what;
    Fault fault;
    DecoderKind kind;
    const char* message;
  };
  const Case cases[] = {
      {"no private folder", {.op = FaultOp::MAKE_DIR, .err = ENOSPC}, DecoderKind::UUDECODE,
       "cannot make a private folder here: No space left on device"},
      {"no work folder inside it", {.op = FaultOp::MAKE_DIR, .nth = 2, .err = EACCES}, DecoderKind::MUNPACK,
       "cannot make a private folder here: Permission denied"},
      {"the input unreadable", {.op = FaultOp::OPEN_READ, .err = EIO, .path = "kestrune.mm"}, DecoderKind::UUDECODE,
       "cannot read kestrune.mm: Input/output error"},
      {"the room unknown", {.op = FaultOp::FREE_SPACE, .err = EOVERFLOW}, DecoderKind::UUDECODE,
       "not enough free space to decode: Value too large for defined data type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkFolder f;
    write_file("kestrune.mm", fixture::uuencode("photo.gif", fixture::payload(90, 2)));
    FaultEnv env;
    env.inject(c.fault);
    Report report(env);
    DecodeOutcome out;
    const Status s = run_decoder(env, report, c.kind, "kestrune.mm", false, &out);
    EXPECT_EQ(s.message(), c.message);
    EXPECT_EQ(s.code(), c.fault.err);
    EXPECT_TRUE(out.stored.empty());
    EXPECT_EQ(tree(f.work()), std::vector<std::string>{"kestrune.mm"});
  }
}

// A short file is no attachment: what the decoder wrote is dropped, and an
// older file of the same name stays as it was.
TEST(UudecodeFailure, TruncatedDataKeepsNothing) {
  WorkFolder f;
  const std::string data = fixture::payload(450, 6);
  const std::string whole = fixture::uuencode("photo.gif", data);
  // The begin line and three of the ten data lines, no end.
  std::size_t cut = 0;
  for (int lines = 0; lines < 4; ++lines) cut = whole.find('\n', cut) + 1;
  write_file("kestrune.mm", whole.substr(0, cut));
  write_file("photo.gif", "an older photo");
  FaultEnv env;
  Report report(env);
  DecodeOutcome out;
  const Status s = run_decoder(env, report, DecoderKind::UUDECODE, "kestrune.mm", false, &out);
  EXPECT_EQ(s.message(), "uudecode failed with exit status 2: kestrune.mm: Short file");
  EXPECT_EQ(out.exit_code, 2);
  EXPECT_TRUE(out.stored.empty());
  EXPECT_EQ(read_file("photo.gif"), "an older photo");
  EXPECT_EQ(tree(f.work()), (std::vector<std::string>{"kestrune.mm", "photo.gif"}));
  // Without a log its complaint is told once, in the failure's reason
  // (which the caller prints); nothing of it reaches standard error here.
  EXPECT_EQ(env.err(), "");
}

// A decoder that ends well but says something on standard error (a stand-in
// named uudecode, first on PATH): without a log each of its lines is told
// as one line of this program's naming the file decoded, and the file is
// kept.
TEST(UudecodeWarnings, WithoutALogAreToldAsLinesNamingTheFile) {
  WorkFolder f;
  fs::create_directory(f.at("bin"));
  write_file(f.at("bin/uudecode"),
             "#!/bin/sh\nwhile [ $# -gt 1 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
             "echo decoded > \"$out\"\nprintf 'uudecode: line 3: odd\\n\\nsecond word' >&2\n");
  fs::permissions(f.at("bin/uudecode"), fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  extract_test::ScopedVariable on_path("PATH", f.at("bin") + ":" + (path ? path : ""));
  write_file("noname.1", fixture::uuencode("photo.gif", fixture::payload(450, 6)));
  FaultEnv env;
  Report report(env);
  DecodeOutcome out;
  const Status s = run_decoder(env, report, DecoderKind::UUDECODE, "noname.1", false, &out);
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(out.stored, (std::vector<StoredFile>{{"photo.gif", "photo.gif"}}));
  EXPECT_EQ(read_file("photo.gif"), "decoded\n");
  EXPECT_EQ(env.err(),
            "kestrune: decoding noname.1: uudecode: line 3: odd\n"
            "kestrune: decoding noname.1: second word\n");
  EXPECT_EQ(report.failures(), 0);
}

// munpack stores a base64 text cut inside a group of four and exits 0; its
// warning tells the cut.
TEST(MunpackFailure, ATextCutShortKeepsNothing) {
  WorkFolder f;
  const std::string whole = extract_test::mime_message("photo.gif", fixture::payload(3000, 7));
  // Three characters of a line, then the end: a group of four left open.
  write_file("kestrune.mm", whole.substr(0, whole.find('\n', whole.size() / 2) + 4) + "\n");
  FaultEnv env;
  Report report(env);
  DecodeOutcome out;
  const Status s = run_decoder(env, report, DecoderKind::MUNPACK, "kestrune.mm", true, &out);
  EXPECT_EQ(s.message(), "munpack warning: Premature EOF");
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_TRUE(out.stored.empty());
  EXPECT_EQ(tree(f.work()), (std::vector<std::string>{"kestrune.mm", "mlog"}));
  EXPECT_EQ(read_file("mlog"), "photo.gif (application/octet-stream)\nmunpack: warning: Premature EOF\n");
}

// munpack exits 0 even when its write fails, and a file cut short that
// counts as the attachment loses it for good: a decoder runs only with room
// for its input to spare, and what it wrote is dropped if the disk ran full.
TEST(DecoderOnAFullDisk, IsNotRunWithoutRoomAndKeepsNothingWhenTheDiskFills) {
  const std::string data = fixture::payload(3000, 9);
  for (DecoderKind kind : {DecoderKind::MUNPACK, DecoderKind::UUDECODE}) {
    SCOPED_TRACE(kind == DecoderKind::MUNPACK ? "munpack" : "uudecode");
    const std::string input = kind == DecoderKind::MUNPACK
                                  ? extract_test::mime_message("photo.gif", data)
                                  : fixture::uuencode("photo.gif", data);
    {
      WorkFolder f;
      write_file("kestrune.mm", input);
      FaultEnv env;
      Report report(env);
      env.set_disk_space(2 * input.size() + 1000);  // the private copy leaves too little
      DecodeOutcome out;
      const Status s = run_decoder(env, report, kind, "kestrune.mm", true, &out);
      EXPECT_FALSE(s.ok());
      EXPECT_EQ(s.message(), "not enough free space to decode");
      EXPECT_EQ(env.count(FaultOp::RUN_PROCESS), 0);
      EXPECT_TRUE(out.stored.empty());
      EXPECT_EQ(tree(f.work()), (std::vector<std::string>{"kestrune.mm"}));
    }
    {
      WorkFolder f;
      write_file("kestrune.mm", input);
      FaultEnv env;
      Report report(env);
      // The disk is full once the decoder has run.
      env.set_hook([&](FaultOp op, const std::string&) {
        if (op == FaultOp::RUN_PROCESS) env.set_disk_space(0);
      });
      DecodeOutcome out;
      const Status s = run_decoder(env, report, kind, "kestrune.mm", true, &out);
      env.set_hook(nullptr);
      EXPECT_FALSE(s.ok());
      EXPECT_EQ(s.message(), "the disk filled up while decoding");
      EXPECT_TRUE(out.stored.empty());
      EXPECT_FALSE(exists(f.at("photo.gif")));
    }
  }
}

TEST(MissingDecoder, FailsAndLeavesNothing) {
  for (DecoderKind kind : {DecoderKind::MUNPACK, DecoderKind::UUDECODE}) {
    WorkFolder f;
    fs::create_directory(f.at("emptybin"));
    write_file("kestrune.mm", fixture::uuencode("photo.gif", fixture::payload(300, 7)));
    FaultEnv env;
    Report report(env);
    DecodeOutcome out;
    Status s;
    {
      extract_test::ScopedVariable path("PATH", f.at("emptybin"));
      s = run_decoder(env, report, kind, "kestrune.mm", false, &out);
    }
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(out.stored.empty());
    EXPECT_EQ(tree(f.work()), (std::vector<std::string>{"kestrune.mm"}));
  }
}

TEST(SafeFileName, CleansWhatAMailCanSay) {
  const struct { std::string_view in, out; } cases[] = {
      {"photo.gif", "photo.gif"},
      {"../../etc/passwd", "passwd"},
      {"/abs/name", "name"},
      {"a\\b\\c.txt", "c.txt"},
      {"-rf", "_rf"},
      {"--", "__"},
      {".hidden", "_hidden"},
      {"-.-x.y", "___x.y"},
      {"x-y.z", "x-y.z"},
      {"tab\there", "tab_here"},
      {std::string_view("nul\0x", 5), "nul_x"},
      {"del\x7f", "del_"},
      {"", "decoded"},
      {"dir/", "decoded"},
      {"..", "__"},
      {"name with blanks", "name with blanks"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
  EXPECT_EQ(safe_file_name(std::string(300, 'a')), std::string(MAX_STORED_NAME, 'a'));
}

TEST(ReservedName, MessagesAndOwnFilesInAnyCase) {
  for (std::string_view n : {"A.PLX", "a.plx", "X.Plx", "kestrune.mm", "KESTRUNE.MM",
                             "kestrune.tmp", "Kestrune.Tmp", "mlog", "MLOG"})
    EXPECT_TRUE(is_reserved_name(n)) << n;
  for (std::string_view n : {"A.PLX.1", "plx", "APLX", "kestrune.mmx", "mlog.1", "mlogbook.txt",
                             "photo.gif"})
    EXPECT_FALSE(is_reserved_name(n)) << n;
}

}  // namespace
}  // namespace kestrune
