// The messages of the benchmark corpus: message files of a chosen kind and
// size, made with the tests' fixture writer (preamble + text), with varied
// but reproducible text. The same index, kind and size always give the same
// bytes.
#ifndef KESTRUNE_BENCH_CORPUS_H_
#define KESTRUNE_BENCH_CORPUS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::bench {

enum class Kind {
  PLAIN,      // CompuServe member mail: no Internet header, CR LF text
  INTERNET,   // Internet mail: header (dropped from Sender: on), LF body
  QUOTED,     // Internet mail, quoted-printable ISO-8859-1 body
  MULTIPART,  // Internet mail, multipart/mixed: a 7bit and a quoted-printable part
  UUENCODE,   // Internet mail, a short letter and a uuencoded file
  BASE64,     // Internet mail, multipart: a short letter and a base64 file
};

// "plain", "internet", "qp", "multipart", "uuencode", "base64".
std::optional<Kind> kind_from_name(std::string_view name);
std::string_view kind_name(Kind kind);

struct CorpusMessage {
  std::string bytes;  // the message file
  // Attachment kinds only: the name the attachment decodes to, and the
  // bytes the unpack pass hands the decoder (from the attachment's start
  // word to the end of the message).
  std::string attachment_name;
  std::string decoder_input;
  bool uuencoded = false;
};

// Message number index of kind, exactly size bytes long, or as long as the
// kind's fixed parts when size is smaller than they are.
CorpusMessage make_message(Kind kind, std::size_t size, std::uint64_t index);

}  // namespace kestrune::bench

#endif  // KESTRUNE_BENCH_CORPUS_H_
