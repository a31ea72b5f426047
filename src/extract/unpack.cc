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
// empty, so the message stays unconverted and new. A decoder that fails is
// not reported here: the result says why, and the message's cycle tells it.
#include "extract/unpack.h"

#include <cstdio>
#include <memory>
#include <span>

#include "commands/command.h"
#include "extract/unpack_copy.h"

namespace kestrune {

namespace {

// The message stays unconverted when its attachment cannot be handed over.
void report(RunState& run, const std::string& name, const std::string& what, const Status& s) {
  left_as_it_was(run.report, name, s.describe(what));
}

// The unpack pass's decoder, munpack or uudecode -Y kestrune.mm >>mlog,
// whose failure the message's cycle reports.
Decode decode_message(std::string_view name, bool base64, std::string_view download_dir) {
  return Decode{.kind = base64 ? DecoderKind::MUNPACK : DecoderKind::UUDECODE,
                .input = std::string(name),
                .to_log = true,
                .caller_reports = true,
                .hold = true,
                .download_dir = std::string(download_dir)};
}

// Makes UNPACK_FILE anew from the message: an old one removed, the message
// opened, the copy announced on the console and in the log, then the
// attachment text copied block by block. False, after one line on
// standard error, when that could not be done.
bool write_unpack_file(RunState& run, Block& b, const std::string& name, const ConvState& state) {
  Env& env = run.env;
  const std::string unpack_name(UNPACK_FILE);
  Status s = env.remove(unpack_name);
  if (!s.ok()) { report(run, name, "cannot remove " + unpack_name, s); return false; }
  std::unique_ptr<SequentialFile> in;
  s = env.open_read(name, &in);
  if (!s.ok()) { report(run, name, "cannot open " + name, s); return false; }
  std::unique_ptr<WritableFile> out;
  s = env.create_new(unpack_name, &out);
  if (!s.ok()) { report(run, name, "cannot create " + unpack_name, s); return false; }

  env.print("\n\nOpening " + name + " for unpacking ");
  run_command(run, echo_log("."));
  run_command(run, echo_log("Opening " + name + " for unpacking"));

  const bool base64 = state.body_coding == BC_BASE64;
  UnpackCopy copy(state.body_coding, state.header_state == HS_ESCAPED);
  std::string console;
  auto write_out = [&]() {
    s = out->append(std::span<const std::uint8_t>(b.out_buf.data(), b.out_pos));
    if (!s.ok()) report(run, name, "cannot write " + unpack_name, s);
    return s.ok();
  };
  // Every way out of the copy closes the file once, below.
  const bool copied = [&] {
    do {
      s = in->read(b.in_buf, &b.in_count);
      if (!s.ok()) {
        report(run, name, "cannot read " + name, s);
        return false;
      }
      if (copy.copy_block(b, console)) {
        run_command(run, echo_log(base64 ? "MIME BASE64" : "UUENCODE"));
        env.print(base64 ? " MIME BASE64" : " UUENCODE ");
      }
      env.print(console);
      console.clear();
      if (!write_out()) return false;
    } while (b.in_count == IN_BUF_SIZE);
    copy.finish(b);
    return write_out();
  }();
  s = out->close();
  if (!copied) return false;
  if (!s.ok()) { report(run, name, "cannot write " + unpack_name, s); return false; }
  return true;
}

}  // namespace

UnpackResult unpack_attachment(RunState& run, Block& b, const std::string& name, const ConvState& state,
                               std::string_view download_dir) {
  UnpackResult result;
  if (!write_unpack_file(run, b, name, state)) return result;
  const bool base64 = state.body_coding == BC_BASE64;
  CommandResult ran;
  result.decoder_ran = run_command(run, decode_message(UNPACK_FILE, base64, download_dir), &ran);
  result.held = std::move(ran.held);
  result.failure = std::move(ran.failure);
  result.failure_in_content = !result.decoder_ran && ran.verdict_on_content;
  if (result.decoder_ran && !attachment_decoded(result)) {
    result.failure = std::string(base64 ? "munpack" : "uudecode") + " stored no file";
    result.failure_in_content = ran.verdict_on_content;
  }
  return result;
}

bool attachment_decoded(const UnpackResult& result) {
  if (!result.decoder_ran || !result.held) return false;
  for (const HeldFile& f : result.held->files)
    if (!is_description(StoredFile{f.original, f.wanted})) return true;
  return false;
}

}  // namespace kestrune
