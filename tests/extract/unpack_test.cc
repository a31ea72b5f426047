// The unpack pass: what reaches kestrune.mm, what the console and the log
// show, byte for byte, and that the real decoders get their attachment.
#include "extract/unpack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "extract_support.h"
#include "support/fault_env.h"
#include "support/fixture.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using extract_test::WorkFolder;
using extract_test::exists;
using extract_test::read_file;
using extract_test::write_file;

// Ends in one blank, and the coding word that the tests append brings its own, so the console
// shows two blanks before "UUENCODE". The log form ends its line instead and has the word on the
// next one.
constexpr char kOpening[] = "\n\nOpening A.PLX for unpacking ";
constexpr char kLogOpening[] = ".\nOpening A.PLX for unpacking\n";

ConvState state_of(BodyCoding coding, HeaderState header) {
  ConvState s;
  s.body_coding = coding;
  s.header_state = header;
  return s;
}

// The outcome of one pass, copied out because the RunState inside unpack() is gone when the test
// checks it. By then result.held has been reset, so look at stored for the files.
struct Pass {
  UnpackResult result;
  std::vector<StoredFile> stored;  // what the held files became, stored
  std::string console;
  std::string errors;
};

// Stores what the pass made, as the write-back does just before the
// message's rename, and lets its private folder go.
std::vector<StoredFile> store_held(UnpackResult& result) {
  std::vector<StoredFile> stored;
  if (!result.held) return stored;
  for (const HeldFile& file : result.held->files) {
    // A store that fails is reported without ending the loop, and its entry is still pushed, so
    // stored has one entry for each held file, in the same order.
    StoredFile s;
    EXPECT_TRUE(result.held->store(file, &s).ok()) << file.wanted;
    stored.push_back(s);
  }
  // Only after the loop: held owns the folder that the files are stored from, and resetting it
  // earlier would leave nothing to store.
  result.held.reset();
  return stored;
}

// Runs one pass over "A.PLX" in the current folder, so a test needs a WorkFolder and, unless its
// absence is the point, the message written first. Pass faults to inject errors or to count calls
// after the return; with null a plain environment is used that ends with this function.
Pass unpack(BodyCoding coding, HeaderState header = HS_BODY_LF, FaultEnv* faults = nullptr) {
  FaultEnv plain;
  FaultEnv& env = faults ? *faults : plain;
  RunState run(env);
  auto block = std::make_unique<Block>();
  Pass p;
  p.result = unpack_attachment(run, *block, "A.PLX", state_of(coding, header));
  // Stores and releases the held files while run and env still live, and before the console and
  // error text are taken.
  p.stored = store_held(p.result);
  p.console = env.out();
  p.errors = env.err();
  return p;
}

TEST(UnpackUuencoded, CopiesFromBeginAndDecodesTheFile) {
  WorkFolder f;
  const std::string data = fixture::payload(500, 11);
  const std::string text = "From: jane@example.org\nSender: jane@example.org\n\nHere it is:\n" +
                           fixture::uuencode("photo.gif", data) + "Jane\n";
  const std::string message = fixture::internet_message(text);
  write_file("A.PLX", message);

  const Pass p = unpack(BC_UUENCODE);
  EXPECT_EQ(p.console, std::string(kOpening) + " UUENCODE ");
  // The copy runs from the begin line to the end of the message, so the closing "Jane" goes into
  // kestrune.mm too; the lines before begin do not.
  EXPECT_EQ(read_file("kestrune.mm"), message.substr(message.find("begin 644")));
  EXPECT_EQ(read_file("mlog"), std::string(kLogOpening) + "UUENCODE\n");
  EXPECT_TRUE(p.result.decoder_ran);
  EXPECT_EQ(p.stored, (std::vector<StoredFile>{{"photo.gif", "photo.gif"}}));
  EXPECT_EQ(read_file("photo.gif"), data);
  EXPECT_EQ(read_file("A.PLX"), message);
  EXPECT_EQ(p.errors, "");
}

TEST(UnpackBase64, CopiesFromContentAndDecodesTheFile) {
  WorkFolder f;
  const std::string data = fixture::payload(700, 12);
  const std::string text =
      "From: jane@example.org\nSender: jane@example.org\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"XYZ\"\n\n"
      "--XYZ\nContent-Type: image/gif; name=\"photo.gif\"\n"
      "Content-Transfer-Encoding: base64\n\n" +
      fixture::base64(data) + "--XYZ--\n";
  const std::string message = fixture::internet_message(text);
  write_file("A.PLX", message);

  const Pass p = unpack(BC_BASE64);
  EXPECT_EQ(p.console, std::string(kOpening) + " MIME BASE64");
  // The first "Content" is in the message's own header, not in the part's, so the copy keeps the
  // line that names the boundary. "MIME-Version" stands before it and is left out.
  EXPECT_EQ(read_file("kestrune.mm"), message.substr(message.find("Content-Type: multipart")));
  // The last line is munpack's own report of the file it wrote. In the uuencoded case uudecode
  // succeeds silently and the log ends at the coding word.
  EXPECT_EQ(read_file("mlog"),
            std::string(kLogOpening) + "MIME BASE64\nphoto.gif (image/gif)\n");
  EXPECT_TRUE(p.result.decoder_ran);
  EXPECT_EQ(p.stored, (std::vector<StoredFile>{{"photo.gif", "photo.gif"}}));
  EXPECT_EQ(read_file("photo.gif"), data);
  EXPECT_EQ(read_file("A.PLX"), message);
}

TEST(UnpackUuencoded, MessageNameWithShellCharactersIsUsedWhole) {
  WorkFolder f;
  // The leading dash would pass for an option, and a shell would run the touch and split the name
  // at the semicolon. The listing of the whole tree below would then show a PWNED file or miss one
  // of the expected names.
  const std::string name = "-x $(touch PWNED);.PLX";
  const std::string data = fixture::payload(300, 14);
  write_file(name, fixture::plain_message(fixture::uuencode("a.bin", data)));
  FaultEnv env;
  RunState run(env);
  auto block = std::make_unique<Block>();
  // Called directly because unpack() is fixed to the name "A.PLX".
  UnpackResult r = unpack_attachment(run, *block, name, state_of(BC_UUENCODE, HS_NONE));
  const std::vector<StoredFile> stored = store_held(r);
  EXPECT_EQ(env.out(), "\n\nOpening " + name + " for unpacking  UUENCODE ");
  EXPECT_EQ(read_file("mlog"), ".\nOpening " + name + " for unpacking\nUUENCODE\n");
  EXPECT_EQ(stored, (std::vector<StoredFile>{{"a.bin", "a.bin"}}));
  EXPECT_EQ(extract_test::tree(f.root()),
            (std::vector<std::string>{"work", "work/" + name, "work/a.bin", "work/kestrune.mm",
                                      "work/mlog"}));
}

// Texts of the real decoders, the first from munpack and the second from uudecode, compared byte
// for byte. A decoder that words them differently makes these cases fail.
constexpr const char* kNothingToUnpack = "Did not find anything to unpack from kestrune.mm\n";
constexpr const char* kNoBeginLine = "uudecode fatal error:\nkestrune.mm: Invalid or missing 'begin' line\n";

// Which bytes start the attachment text, within one block.
TEST(UnpackStart, FirstStartWordAnywhereIsTheStart) {
  // The first match wins, even inside a longer word: "at the beginning" starts the copy at
  // "beginning", and the real begin line follows as ordinary text. For begin a small b with
  // capitals after it counts, as "bEGINy" shows, but a capital B does not; neither "content" nor
  // "CONTENT" passes for "Content".
  const struct {
    const char* fault;
    BodyCoding coding;
    std::string text;
    std::string copied;  // what kestrune.mm must hold
    std::string decoder_said;  // what the decoder wrote to the log
  } cases[] = {
      {"lower-case content is no start", BC_BASE64, "content CONTENT\nxContentx tail\n",
       "Contentx tail\n", kNothingToUnpack},
      {"Content in the header counts", BC_BASE64,
       "Sender: a\nContent-Type: text/plain\n\nbody\n", "Content-Type: text/plain\n\nbody\n", kNothingToUnpack},
      {"no Content at all", BC_BASE64, "CONTENT content Conten\n", "", kNothingToUnpack},
      {"capital B is no start", BC_UUENCODE, "Begin 644 a\nBEGIN\nxbEGINy tail\n",
       "bEGINy tail\n", kNoBeginLine},
      {"begin inside a longer word", BC_UUENCODE, "at the beginning\nbegin 644 a\n",
       "beginning\nbegin 644 a\n", "uudecode fatal error:\nkestrune.mm: Short file\n"},
      {"no begin at all", BC_UUENCODE, "Begin BEGIN begi\n", "", kNoBeginLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WorkFolder f;
    write_file("A.PLX", fixture::plain_message(c.text));
    const Pass p = unpack(c.coding);
    // An empty copied field stands for "no start word". The coding word is then missing from
    // console and log, yet the decoder still runs, on an empty kestrune.mm, and its complaint is
    // in the log.
    const bool found = !c.copied.empty();
    const std::string word = c.coding == BC_BASE64 ? "MIME BASE64" : "UUENCODE";
    EXPECT_EQ(p.console, std::string(kOpening) +
                             (found ? (c.coding == BC_BASE64 ? " MIME BASE64" : " UUENCODE ")
                                    : ""));
    EXPECT_EQ(read_file("kestrune.mm"), c.copied);
    // Both decoders say in the log why they found no attachment.
    EXPECT_EQ(read_file("mlog"), std::string(kLogOpening) + (found ? word + "\n" : "") + c.decoder_said);
    EXPECT_TRUE(p.stored.empty());
    EXPECT_FALSE(attachment_decoded(p.result));
  }
}

// A message of total bytes, "x" filler with line ends, the word at each of
// the positions.
std::string message_with(std::size_t total, std::string_view word,
                         std::initializer_list<std::size_t> at) {
  // Filler is added by file offset: a line end falls on 63, 127 and so on, giving lines of 64
  // bytes. The words then overwrite filler instead of being inserted, so offsets in the string are
  // offsets in the file and the size stays total, as long as each word fits before the end.
  std::string m = fixture::plain_message("");
  while (m.size() < total) m.push_back(m.size() % 64 == 63 ? '\n' : 'x');
  m.resize(total);
  for (std::size_t pos : at) m.replace(pos, word.size(), word);
  return m;
}

TEST(UnpackStart, BlockBoundariesAndTheScanLimit) {
  // Blocks are 10000 bytes. In the first one begin must end by offset 9500: at 9495 its five
  // letters end exactly there and it is found, at 9496 they end at 9501 and it is not. Content may
  // use the whole block: seven letters from 9993 end at 10000, from 9994 they cross over and are
  // missed. The second word at 12000 is what the search falls back on, so a miss shows up as a
  // later start, not as an empty copy.
  const struct {
    const char* fault;
    BodyCoding coding;
    std::size_t total;
    std::initializer_list<std::size_t> words;
    std::size_t start;  // where the copy must begin
  } cases[] = {
      {"begin ending at the scan limit is found", BC_UUENCODE, 25000, {9495, 12000}, 9495},
      {"begin reaching the scan limit is not", BC_UUENCODE, 25000, {9496, 12000}, 12000},
      {"begin split by the block boundary", BC_UUENCODE, 25000, {9998, 12000}, 12000},
      {"begin at the start of the second block", BC_UUENCODE, 25000, {10000, 12000}, 10000},
      {"Content ending at the block end is found", BC_BASE64, 25000, {9993, 12000}, 9993},
      {"Content split by the block boundary", BC_BASE64, 25000, {9994, 12000}, 12000},
      {"file of exactly one block", BC_UUENCODE, 10000, {9000}, 9000},
      {"file of exactly two blocks", BC_BASE64, 20000, {5000}, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WorkFolder f;
    const std::string m =
        message_with(c.total, c.coding == BC_BASE64 ? "Content" : "begin", c.words);
    write_file("A.PLX", m);
    const Pass p = unpack(c.coding);
    EXPECT_EQ(read_file("kestrune.mm"), m.substr(c.start));
    EXPECT_EQ(p.console,
              std::string(kOpening) + (c.coding == BC_BASE64 ? " MIME BASE64" : " UUENCODE "));
  }
}

// The "@" pairs of an escaped message, placed so that the pair may straddle
// the boundary between the first and the second block.
TEST(UnpackEscapes, PairsAreUndoneAlsoAcrossABlockBoundary) {
  // A pair is read from left to right, and the state has to carry over offset 10000. With "@@b" at
  // 9998 the two signs fill the block and become one "@", so the b that opens the next block stays
  // a b; pairing the second sign with it would give a carriage return instead. An undecodable pair
  // loses both bytes and is shown in hex without padding: a line end as "a", a zero byte as "0".
  const struct {
    const char* fault;
    std::size_t at;     // position of the sequence in the file
    std::string seq;    // bytes in the message
    std::string out;    // what they become in kestrune.mm
    std::string shown;  // console lines for them
  } cases[] = {
      {"@@ is one @", 500, "@@", "@", ""},
      {"@b is a carriage return", 500, "@b", "\r", ""},
      {"@@ split by the boundary", 9999, "@@", "@", ""},
      {"@b split by the boundary", 9999, "@b", "\r", ""},
      {"a pair ending the block leaves the next byte plain", 9998, "@@b", "@b", ""},
      {"@b then @@ over the boundary", 9997, "@b@@", "\r@", ""},
      {"undecodable letter", 500, "@A", "", "\n cannot decode character @41"},
      {"undecodable high byte", 500, "@\xff", "", "\n cannot decode character @ff"},
      {"undecodable line end", 500, "@\n", "", "\n cannot decode character @a"},
      {"undecodable zero byte", 500, std::string("@\0", 2), "", "\n cannot decode character @0"},
      {"undecodable split by the boundary", 9999, "@B", "", "\n cannot decode character @42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WorkFolder f;
    std::string m = message_with(15000, "begin", {100});
    // As many bytes are replaced as the sequence holds, so the text behind it keeps its offset and
    // the sequence meets the block boundary where the case says.
    m.replace(c.at, c.seq.size(), c.seq);
    write_file("A.PLX", m);
    const Pass p = unpack(BC_UUENCODE, HS_ESCAPED);
    // The copy starts at the word at 100, takes the filler up to the sequence, then the decoded
    // form, then the rest unchanged.
    const std::string expected =
        m.substr(100, c.at - 100) + c.out + m.substr(c.at + c.seq.size());
    EXPECT_EQ(read_file("kestrune.mm"), expected);
    EXPECT_EQ(p.console, std::string(kOpening) + " UUENCODE " + c.shown);
  }
}

TEST(UnpackEscapes, LoneAtAsTheLastByteIsCopiedPlain) {
  // 12345 ends partway through the second block, and 20000 ends exactly with it, where the block
  // alone cannot tell whether a second byte of the pair follows.
  for (std::size_t total : {std::size_t{12345}, std::size_t{20000}}) {
    SCOPED_TRACE(total);
    WorkFolder f;
    std::string m = message_with(total, "begin", {100});
    m.back() = '@';
    write_file("A.PLX", m);
    const Pass p = unpack(BC_UUENCODE, HS_ESCAPED);
    EXPECT_EQ(read_file("kestrune.mm"), m.substr(100));
    EXPECT_EQ(p.console, std::string(kOpening) + " UUENCODE ");
  }
}

TEST(UnpackEscapes, UnescapedMessageKeepsBothBytes) {
  WorkFolder f;
  std::string m = message_with(12000, "begin", {100});
  // The same pairs as in the escaped cases, inside a block and across its end, but under a header
  // state other than HS_ESCAPED. They must arrive byte for byte, without any console line about
  // them.
  m.replace(400, 4, "@@@b");
  m.replace(9999, 2, "@b");
  write_file("A.PLX", m);
  const Pass p = unpack(BC_UUENCODE, HS_BODY_CRLF);
  EXPECT_EQ(read_file("kestrune.mm"), m.substr(100));
  EXPECT_EQ(p.console, std::string(kOpening) + " UUENCODE ");
}

// The message or kestrune.mm cannot be had: one line on standard error,
// no decoder run, nothing stored.
TEST(UnpackFailure, MissingMessageRunsNoDecoder) {
  WorkFolder f;
  // With an old kestrune.mm lying there, a decoder started in spite of the failure would have
  // input to work on; the process count shows that none is started.
  write_file("kestrune.mm", "old");
  FaultEnv env;
  const Pass p = unpack(BC_UUENCODE, HS_BODY_LF, &env);
  EXPECT_EQ(p.console, "");
  EXPECT_EQ(p.errors, "kestrune: A.PLX left as it was: cannot open A.PLX: No such file or directory\n");
  EXPECT_EQ(env.count(FaultOp::RUN_PROCESS), 0);
  EXPECT_FALSE(p.result.decoder_ran);
  EXPECT_TRUE(p.stored.empty());
  // The opening text goes to console and log only once the message is open, so neither has it
  // here.
  EXPECT_FALSE(exists(f.at("work/mlog")));
}

TEST(UnpackFailure, UnpackFileInTheWayRunsNoDecoder) {
  WorkFolder f;
  write_file("A.PLX", fixture::plain_message(fixture::uuencode("a.bin", "0123456789")));
  fs::create_directory("kestrune.mm");
  // The file inside keeps the folder from being removed even by a call that deletes empty folders.
  // The expected "Is a directory" is what Linux answers when unlink meets a folder.
  write_file("kestrune.mm/inside", "x");
  FaultEnv env;
  const Pass p = unpack(BC_UUENCODE, HS_BODY_LF, &env);
  EXPECT_EQ(p.console, "");
  EXPECT_EQ(p.errors, "kestrune: A.PLX left as it was: cannot remove kestrune.mm: Is a directory\n");
  EXPECT_EQ(env.count(FaultOp::RUN_PROCESS), 0);
  EXPECT_TRUE(p.stored.empty());
  EXPECT_FALSE(exists(f.at("work/mlog")));
}

TEST(UnpackFailure, UnpackFileThatCannotBeWrittenRunsNoDecoder) {
  // The console text shows how far the pass got: creating kestrune.mm fails before the opening
  // line, while write and read errors come after the start word was found and announced. A fault
  // with nth 2 lets the first call of its kind through.
  const struct {
    const char* fault;
    Fault inject;
    std::string console;
    std::string error;
  } cases[] = {
      {"kestrune.mm cannot be created", {.op = FaultOp::CREATE_NEW, .err = EACCES,
                                         .path = "kestrune.mm"},
       "", "kestrune: A.PLX left as it was: cannot create kestrune.mm: Permission denied\n"},
      {"disk full while writing", {.op = FaultOp::APPEND, .err = ENOSPC, .path = "kestrune.mm"},
       std::string(kOpening) + " UUENCODE ",
       "kestrune: A.PLX left as it was: cannot write kestrune.mm: No space left on device\n"},
      {"second block cannot be written",
       {.op = FaultOp::APPEND, .nth = 2, .err = ENOSPC, .path = "kestrune.mm"},
       std::string(kOpening) + " UUENCODE ",
       "kestrune: A.PLX left as it was: cannot write kestrune.mm: No space left on device\n"},
      {"message cannot be read on", {.op = FaultOp::READ, .nth = 2, .path = "A.PLX"},
       std::string(kOpening) + " UUENCODE ", "kestrune: A.PLX left as it was: cannot read A.PLX: Input/output error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WorkFolder f;
    // 25000 bytes fill two blocks and half of a third, so there is a second read and a second
    // append for the nth faults to hit.
    write_file("A.PLX", message_with(25000, "begin", {100}));
    FaultEnv env;
    env.inject(c.inject);
    const Pass p = unpack(BC_UUENCODE, HS_BODY_LF, &env);
    EXPECT_EQ(p.console, c.console);
    EXPECT_EQ(p.errors, c.error);
    EXPECT_EQ(env.count(FaultOp::RUN_PROCESS), 0);
    EXPECT_FALSE(p.result.decoder_ran);
    EXPECT_TRUE(p.stored.empty());
  }
}

TEST(UnpackFailure, MissingDecoderStoresNothing) {
  WorkFolder f;
  fs::create_directory(f.at("emptybin"));
  const std::string message =
      fixture::plain_message(fixture::uuencode("photo.gif", fixture::payload(300, 13)));
  write_file("A.PLX", message);
  Pass p;
  {
    // PATH holds nothing but an empty folder, so no installed uudecode can be found. The inner
    // scope puts the old value back before the checks, and p is declared outside it to outlast it.
    extract_test::ScopedVariable path("PATH", f.at("emptybin"));
    p = unpack(BC_UUENCODE);
  }
  EXPECT_EQ(p.console, std::string(kOpening) + " UUENCODE ");
  EXPECT_FALSE(p.result.decoder_ran);
  EXPECT_TRUE(p.stored.empty());
  // The message's cycle tells the reason, naming the message.
  EXPECT_EQ(p.errors, "");
  EXPECT_EQ(p.result.failure, "uudecode not found (install the package sharutils)");
  // The coding word is logged before the decoder is started, so it stands there even though none
  // ran.
  EXPECT_EQ(read_file("mlog"), std::string(kLogOpening) + "UUENCODE\n");
  EXPECT_EQ(extract_test::files_in(f.work()),
            (std::vector<std::string>{"A.PLX", "kestrune.mm", "mlog"}));
}

}  // namespace
}  // namespace kestrune
