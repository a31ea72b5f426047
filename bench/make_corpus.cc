// make_corpus: writes a benchmark corpus of message files into a folder.
//
//   make_corpus --out DIR --count N --size BYTES [--kinds K,K,...]
//               [--first I] [--decoder-input DIR]
//
// Writes N message files M0000001.PLX ... (numbered from I, default 1) of
// exactly BYTES bytes each (or the least size of their kind), their kinds
// taken in turn from the list (default: plain,internet,qp,multipart; also
// uuencode, base64). With --decoder-input, each message with an attachment
// also leaves in that folder what the unpack pass hands the decoder:
// a0000001.bin.uu or a0000001.bin.mime, for timing the decoders alone.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "corpus.h"

namespace {

using kestrune::bench::CorpusMessage;
using kestrune::bench::Kind;

struct Options {
  std::string out;
  std::string decoder_input;
  std::size_t count = 0;
  std::size_t size = 0;
  std::uint64_t first = 1;
  std::vector<Kind> kinds = {Kind::PLAIN, Kind::INTERNET, Kind::QUOTED, Kind::MULTIPART};
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "make_corpus: %s\n"
               "usage: make_corpus --out DIR --count N --size BYTES [--kinds K,K,...]\n"
               "                   [--first I] [--decoder-input DIR]\n"
               "kinds: plain internet qp multipart uuencode base64\n",
               why);
  std::exit(2);
}

std::uint64_t parse_number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') usage("not a number");
  return v;
}

std::vector<Kind> parse_kinds(std::string_view list) {
  std::vector<Kind> kinds;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    const auto kind = kestrune::bench::kind_from_name(name);
    if (!kind) usage("unknown kind");
    kinds.push_back(*kind);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  if (kinds.empty()) usage("no kinds");
  return kinds;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (i + 1 >= argc) usage("an option lacks its value");
    const char* v = argv[++i];
    if (a == "--out") o.out = v;
    else if (a == "--count") o.count = parse_number(v);
    else if (a == "--size") o.size = parse_number(v);
    else if (a == "--first") o.first = parse_number(v);
    else if (a == "--kinds") o.kinds = parse_kinds(v);
    else if (a == "--decoder-input") o.decoder_input = v;
    else usage("unknown option");
  }
  if (o.out.empty() || o.count == 0) usage("--out and --count are needed");
  return o;
}

bool write_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0;
}

std::string message_name(std::uint64_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "M%07llu.PLX", static_cast<unsigned long long>(index));
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  for (std::size_t k = 0; k < o.count; ++k) {
    const std::uint64_t index = o.first + k;
    const Kind kind = o.kinds[k % o.kinds.size()];
    const CorpusMessage m = kestrune::bench::make_message(kind, o.size, index);
    const std::string path = o.out + "/" + message_name(index);
    if (!write_file(path, m.bytes)) {
      std::fprintf(stderr, "make_corpus: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
    if (o.decoder_input.empty() || m.attachment_name.empty()) continue;
    if (m.decoder_input.empty()) {
      std::fprintf(stderr, "make_corpus: %s: no attachment start found\n", path.c_str());
      return 1;
    }
    const std::string input =
        o.decoder_input + "/" + m.attachment_name + (m.uuencoded ? ".uu" : ".mime");
    if (!write_file(input, m.decoder_input)) {
      std::fprintf(stderr, "make_corpus: cannot write %s: %s\n", input.c_str(), std::strerror(errno));
      return 1;
    }
  }
  return 0;
}
