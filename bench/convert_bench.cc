// convert_bench: the conversion alone, in memory, against memcpy of the
// same bytes.
//
//   convert_bench --kind K --size BYTES --count N [--coding w|d]
//                 [--min-seconds S] [--convert-only]
//
// Builds N corpus messages of kind K, then times rounds of (a) the block
// loop converting every message from a memory source into a reused output
// buffer, exactly as the message cycle drives it but without files, and
// (b) memcpy of every message into a reused buffer. The same is done for
// the first message alone, repeated N times (it then stays in the cache).
// Prints one line of key=value pairs; times are the best round's, in
// nanoseconds. With --convert-only just the conversion of the whole corpus
// is timed (for a profiler: no other work in the run).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/block.h"
#include "convert/conv_state.h"
#include "convert/converter.h"
#include "convert/settings.h"
#include "corpus.h"
#include "convert/block_loop.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the compiler from dropping a copy whose result is not read.
inline void keep(const void* p) { asm volatile("" : : "g"(p) : "memory"); }

struct Converter {
  kestrune::Settings settings;
  std::unique_ptr<kestrune::Block> block = std::make_unique<kestrune::Block>();
  kestrune::ConvState state;
  std::string console;
  std::string out;

  void convert(std::string_view message) {
    state.reset();
    console.clear();
    out.clear();
    kestrune::MessageConverter conv(settings, state, console);
    kestrune::MemorySource source(
        std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
    kestrune::StringSink sink(out);
    kestrune::convert_blocks(conv, state, *block, source, sink);
    keep(out.data());
  }
};

template <typename Work>
std::int64_t best_round_ns(Work&& work, double min_seconds) {
  std::int64_t best = INT64_MAX;
  const auto start = Clock::now();
  for (int round = 0; round < 5 || Clock::now() - start < std::chrono::duration<double>(min_seconds);
       ++round) {
    const auto t0 = Clock::now();
    work();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    best = std::min<std::int64_t>(best, ns);
  }
  return best;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: convert_bench --kind K --size BYTES --count N [--coding w|d] [--min-seconds S]\n"
               "                     [--convert-only]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind_text = "internet";
  std::size_t size = 20000, count = 1000;
  double min_seconds = 1.0;
  bool convert_only = false;
  Converter c;
  if (argc > 1 && std::string_view(argv[argc - 1]) == "--convert-only") {
    convert_only = true;
    --argc;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    const char* v = argv[i + 1];
    if (a == "--kind") kind_text = v;
    else if (a == "--size") size = std::strtoull(v, nullptr, 10);
    else if (a == "--count") count = std::strtoull(v, nullptr, 10);
    else if (a == "--min-seconds") min_seconds = std::strtod(v, nullptr);
    else if (a == "--coding") c.settings.coding = (v[0] == 'd' ? kestrune::CODING_DOSCIM : kestrune::CODING_WINCIM);
    else usage();
  }
  if (argc % 2 != 1) usage();
  const auto kind = kestrune::bench::kind_from_name(kind_text);
  if (!kind || count == 0) usage();

  std::vector<std::string> messages;
  std::size_t total = 0, largest = 0;
  for (std::size_t k = 0; k < count; ++k) {
    messages.push_back(kestrune::bench::make_message(*kind, size, k + 1).bytes);
    total += messages.back().size();
    largest = std::max(largest, messages.back().size());
  }

  // The loop here must convert exactly as convert_message() does.
  c.convert(messages[0]);
  const auto reference = kestrune::convert_message(
      std::span(reinterpret_cast<const std::uint8_t*>(messages[0].data()), messages[0].size()), c.settings);
  if (reference.bytes != c.out) {
    std::fprintf(stderr, "convert_bench: the benchmark loop converts differently from convert_message\n");
    return 1;
  }
  std::size_t quoted = 0, out_bytes = 0;
  for (const std::string& m : messages) {
    c.convert(m);
    quoted += c.state.body_coding == kestrune::BC_QUOTED;
    out_bytes += c.out.size();
  }

  std::vector<char> copy(largest);
  const auto convert_all = [&] { for (const std::string& m : messages) c.convert(m); };
  const auto copy_all = [&] {
    for (const std::string& m : messages) {
      std::memcpy(copy.data(), m.data(), m.size());
      keep(copy.data());
    }
  };
  const auto convert_one = [&] { for (std::size_t k = 0; k < count; ++k) c.convert(messages[0]); };
  const auto copy_one = [&] {
    for (std::size_t k = 0; k < count; ++k) {
      std::memcpy(copy.data(), messages[0].data(), messages[0].size());
      keep(copy.data());
    }
  };
  const std::int64_t conv_ns = best_round_ns(convert_all, min_seconds);
  if (convert_only) {
    std::printf("kind=%s bytes=%zu convert_ns=%lld convert_mb_s=%.0f\n", kind_text.c_str(), total,
                static_cast<long long>(conv_ns), total / (conv_ns / 1e3));
    return 0;
  }
  const std::int64_t copy_ns = best_round_ns(copy_all, min_seconds);
  const std::int64_t hot_conv_ns = best_round_ns(convert_one, min_seconds);
  const std::int64_t hot_copy_ns = best_round_ns(copy_one, min_seconds);

  std::printf(
      "kind=%s coding=%c messages=%zu bytes=%zu out_bytes=%zu quoted=%zu convert_ns=%lld memcpy_ns=%lld "
      "ratio=%.1f convert_mb_s=%.0f memcpy_mb_s=%.0f hot_convert_ns=%lld hot_memcpy_ns=%lld hot_ratio=%.1f\n",
      kind_text.c_str(), c.settings.coding == kestrune::CODING_DOSCIM ? 'd' : 'w', count, total, out_bytes,
      quoted, static_cast<long long>(conv_ns), static_cast<long long>(copy_ns),
      static_cast<double>(conv_ns) / static_cast<double>(copy_ns), total / (conv_ns / 1e3),
      total / (copy_ns / 1e3), static_cast<long long>(hot_conv_ns), static_cast<long long>(hot_copy_ns),
      static_cast<double>(hot_conv_ns) / static_cast<double>(hot_copy_ns));
  return 0;
}
