// A fresh folder that a test works in: made under $TMPDIR (or /tmp), made
// the current folder for the test's lifetime, then removed with its files;
// and the file helpers of the run tests.
#ifndef KESTRUNE_TESTS_RUN_SCRATCH_FOLDER_H_
#define KESTRUNE_TESTS_RUN_SCRATCH_FOLDER_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/temp_folder.h"

namespace kestrune::scratch {

// The test's own folder, its current folder while it lives.
struct ScratchFolder : test_support::TempFolder {
  ScratchFolder() : TempFolder(Enter::YES) {}
};

// Files relative to the current folder.
inline void put_file(const std::string& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + name);
}

inline std::string file_bytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace kestrune::scratch

#endif  // KESTRUNE_TESTS_RUN_SCRATCH_FOLDER_H_
