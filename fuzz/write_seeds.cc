// Writes the seed corpus of one fuzz target, one file per seed.
//
//   write_seeds TARGET DIR   creates DIR if needed and writes TARGET's
//                            seeds into it (none for a target without)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "seed_corpus.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_seeds TARGET DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[2];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "write_seeds: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  std::size_t count = 0;
  std::size_t total = 0;
  for (const kestrune::fuzz::Seed& s : kestrune::fuzz::seeds_for(argv[1])) {
    std::ofstream out(dir / s.name, std::ios::binary | std::ios::trunc);
    out.write(s.bytes.data(), static_cast<std::streamsize>(s.bytes.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "write_seeds: cannot write %s\n", (dir / s.name).c_str());
      return 1;
    }
    ++count;
    total += s.bytes.size();
  }
  std::printf("write_seeds: %zu seeds, %zu bytes, for %s in %s\n", count, total, argv[1], dir.c_str());
  return 0;
}
