// The unpack pass. The message file is read again from its first byte in
// blocks of IN_BUF_SIZE; nothing is copied before the start of the
// attachment text ("Content" for base64, a lower-case "b" with "begin" for
// uuencode); from there on every byte goes to UNPACK_FILE, with the "@"
// pairs of an escaped message undone, also when a block boundary falls
// between the two bytes of a pair.
//
// A lone "@" as the very last byte of an escaped message has no partner:
// it is copied as it stands, and nothing is printed for it.
//
// When the message cannot be read or UNPACK_FILE cannot be made or written,
// one line goes to standard error and the decoder is not run: the result is
// empty, so the message stays unconverted and new.
#include "extract/unpack.h"

#include <cstdio>
#include <memory>
#include <span>

#include "convert/attachment.h"
#include "platform/command.h"

namespace kestrune {

namespace {

constexpr std::uint8_t ESCAPE = '@';
constexpr std::uint8_t ESCAPED_AT = '@';
constexpr std::uint8_t ESCAPED_CR = 'b';
constexpr std::uint8_t CR_BYTE = 0x0D;

// Where in the block the attachment text starts, or in_count when it does
// not start in this block.
std::size_t find_start(const Block& b, BodyCoding coding) {
  for (std::size_t pos = 0; pos < b.in_count; ++pos) {
    if (coding == BC_BASE64) {
      if (b.in_buf[pos] == 'C' && b.starts_with(pos, "Content")) return pos;
    } else if (b.in_buf[pos] == 'b' && match_at(b, pos, "begin")) {
      return pos;
    }
  }
  return b.in_count;
}

// Undoes the "@" pairs while copying; remembers an "@" that ends a block.
class EscapeDecoder {
 public:
  EscapeDecoder(Env& env, bool escaped) : env_(env), escaped_(escaped) {}

  void copy(Block& b, std::size_t from) {
    for (std::size_t pos = from; pos < b.in_count; ++pos) {
      const std::uint8_t c = b.in_buf[pos];
      if (pending_) {
        pending_ = false;
        decode_pair(b, c);
      } else if (escaped_ && c == ESCAPE) {
        pending_ = true;
      } else {
        b.out_buf[b.out_pos++] = c;
      }
    }
  }
  // An "@" still waiting for its partner when the file has ended.
  bool pending() const { return pending_; }

 private:
  void decode_pair(Block& b, std::uint8_t second) {
    if (second == ESCAPED_AT) {
      b.out_buf[b.out_pos++] = ESCAPED_AT;
    } else if (second == ESCAPED_CR) {
      b.out_buf[b.out_pos++] = CR_BYTE;
    } else {
      char line[40];
      std::snprintf(line, sizeof line, "\n cannot decode character @%x", second);
      env_.print(line);
    }
  }

  Env& env_;
  bool escaped_;
  bool pending_ = false;
};

void report(Env& env, const std::string& what, const Status& s) {
  env.print_error("kestrune: " + what + ": " + s.message() + "\n");
}

// Steps 1 to 6: UNPACK_FILE made from the message. False, after one line
// on standard error, when that could not be done.
bool write_unpack_file(Env& env, Block& b, const std::string& name, const ConvState& state) {
  const std::string unpack_name(UNPACK_FILE);
  Status s = env.remove(unpack_name);
  if (!s.ok()) { report(env, "cannot remove " + unpack_name, s); return false; }
  std::unique_ptr<SequentialFile> in;
  s = env.open_read(name, &in);
  if (!s.ok()) { report(env, "cannot open " + name, s); return false; }
  std::unique_ptr<WritableFile> out;
  s = env.create_new(unpack_name, &out);
  if (!s.ok()) { report(env, "cannot create " + unpack_name, s); return false; }

  env.print("\n\nOpening " + name + " for unpacking ");
  run_command(env, echo_log("."));
  run_command(env, echo_log("Opening " + name + " for unpacking"));

  const bool base64 = state.body_coding == BC_BASE64;
  EscapeDecoder decoder(env, state.header_state == HS_ESCAPED);
  bool start_found = false;
  do {
    s = in->read(b.in_buf, &b.in_count);
    if (!s.ok()) { report(env, "cannot read " + name, s); out->close(); return false; }
    b.out_pos = 0;
    std::size_t from = 0;
    if (!start_found) {
      from = find_start(b, state.body_coding);
      if (from < b.in_count) {
        start_found = true;
        run_command(env, echo_log(base64 ? "MIME BASE64" : "UUENCODE"));
        env.print(base64 ? " MIME BASE64" : " UUENCODE ");
      }
    }
    if (start_found) decoder.copy(b, from);
    s = out->append(std::span<const std::uint8_t>(b.out_buf.data(), b.out_pos));
    if (!s.ok()) { report(env, "cannot write " + unpack_name, s); out->close(); return false; }
  } while (b.in_count == IN_BUF_SIZE);

  if (decoder.pending()) {
    const std::uint8_t lone = ESCAPE;
    s = out->append(std::span<const std::uint8_t>(&lone, 1));
    if (!s.ok()) { report(env, "cannot write " + unpack_name, s); out->close(); return false; }
  }
  s = out->close();
  if (!s.ok()) { report(env, "cannot write " + unpack_name, s); return false; }
  return true;
}

}  // namespace

UnpackResult unpack_attachment(Env& env, Block& b, const std::string& name,
                               const ConvState& state) {
  UnpackResult result;
  if (!write_unpack_file(env, b, name, state)) return result;
  const Command decode = state.body_coding == BC_BASE64 ? munpack_log(UNPACK_FILE)
                                                        : uudecode_log(UNPACK_FILE);
  CommandResult ran;
  result.decoder_ran = run_command(env, decode, &ran);
  result.stored = std::move(ran.stored);
  return result;
}

}  // namespace kestrune
