// End-to-end harness: runs the built kestrune binary in a fresh folder, as a
// user would, and looks at what it left behind. Tests compare what the
// program printed byte for byte against the texts below.
#ifndef KESTRUNE_TESTS_E2E_HARNESS_H_
#define KESTRUNE_TESTS_E2E_HARNESS_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_folder.h"

namespace kestrune::e2e {

// The program's own texts.
inline constexpr std::string_view kOpening = "\n\n\n\n\n\n\n\n";
inline constexpr std::string_view kUsage =
    "\n Usage: Kestrune [wincim]\n\n Kestrune will search automatically for new messages\n"
    " be sure to copy into \\CSERVE\\FCABINET\\BASKET.IN directory";
inline constexpr std::string_view kOptions =
    "\n\n options: d enables DOSCIM coding, otherwise WINCIM coding will be used\n\n\n\n\n";
inline constexpr std::string_view kTitle =
    "\nKestrune V1.6  INTERNET Header remover, MIME decoder for WINCIM/DOSCIM,";
inline constexpr std::string_view kFinish = "\n\n    Kestrune finished\n";

// "\nConverting NAME ": the line that opens each converted message.
std::string converting(std::string_view name);

// A folder of its own under $TMPDIR (or /tmp), removed with everything in it.
using TempDir = test_support::TempFolder;

struct RunOptions {
  // RLIMIT_FSIZE for the program: no file it writes may grow beyond this.
  std::optional<std::uint64_t> file_size_limit;
  // PATH for the program (where it finds the decoders), else the test's own.
  std::optional<std::string> path;
  // The program file to run, else the built binary.
  std::optional<std::string> binary;
};

struct RunResult {
  std::string out;     // standard output, byte for byte
  std::string err;     // standard error
  int exit_code = -1;  // exit status, or 128 + signal when killed
};

// Runs the binary with args (after the program name) in folder dir, with no
// standard input, to its end.
RunResult run_kestrune(const std::string& dir, const std::vector<std::string>& args = {},
                       const RunOptions& options = {});

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);
bool exists(const std::string& path);
ino_t inode_of(const std::string& path);
// The names in dir, sorted, "." and ".." left out.
std::vector<std::string> names_in(const std::string& dir);

// The archive attribute as the program itself reads it: set means new.
bool archive_set(const std::string& path);
// Marks a file done, as a run before would have.
void clear_archive(const std::string& path);
// Drops every done-mark of dir (the files' attributes and the folder's
// index), so that its files count as new again even with the same bytes.
void forget_marks(const std::string& dir);

}  // namespace kestrune::e2e

#endif  // KESTRUNE_TESTS_E2E_HARNESS_H_
