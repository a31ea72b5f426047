// Runs a fuzz target's LLVMFuzzerTestOneInput without libFuzzer, over its
// built-in seeds and over saved inputs, so that the normal test build (any
// compiler) replays every input that once failed. A failing input stops the
// program the way it stops the fuzzer (a trap or a sanitizer report).
//
//   NAME_replay [--seeds TARGET] [FILE | DIR]...
//
// Exits 1 when it was given nothing to run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "seed_corpus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& input) {
  // A copy of its own, as libFuzzer gives, so that reads past the end are
  // caught by the sanitizers.
  std::vector<std::uint8_t> bytes(input.begin(), input.end());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seeds") == 0 && i + 1 < argc) {
      for (const kestrune::fuzz::Seed& s : kestrune::fuzz::seeds_for(argv[++i])) {
        run(s.bytes);
        ++count;
      }
      continue;
    }
    const std::filesystem::path p = argv[i];
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
    } else if (std::filesystem::is_regular_file(p)) {
      files.push_back(p);
    }
    for (const auto& f : files) {
      std::fprintf(stderr, "replaying %s\n", f.c_str());
      run(read_file(f));
      ++count;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  return count == 0 ? 1 : 0;
}
