/*
 * Gives a test its own current folder and the means to fill and inspect it. SetUp creates and
 * enters the folder and TearDown destroys it, so folder() may be used only between the two, and
 * relative paths given to the helpers resolve inside it. A helper that cannot do its work throws,
 * which ends the test instead of letting it go on with a wrong setup; mark_value returns an empty
 * string instead.
 */
#include "platform/temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kestrune::platform_test {

namespace {

// Call it straight after the failed system call: the text comes from errno, which a later call may
// overwrite.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A failed open or write leaves the stream in a failed state, so the one check after the flush
// covers all three steps. Left to the destructor, a flush error would go unseen.
void write_mode(const std::string& path, std::string_view bytes, std::ios::openmode mode) {
  std::ofstream out(path, std::ios::binary | mode);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

void InTempFolder::SetUp() { folder_.emplace(test_support::TempFolder::Enter::YES); }

void InTempFolder::TearDown() { folder_.reset(); }

void write_file(const std::string& path, std::string_view bytes) { write_mode(path, bytes, std::ios::trunc); }

void append_file(const std::string& path, std::string_view bytes) { write_mode(path, bytes, std::ios::app); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void make_symlink(const std::string& target, const std::string& link) {
  if (symlink(target.c_str(), link.c_str()) != 0) fail("symlink " + link);
}

void make_fifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) fail("mkfifo " + path);
}

void make_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) fail("mkdir " + path);
}

void backdate(const std::string& path) {
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) fail("utimensat " + path);
}

// The iterator promises no order, hence the sort. Names lose the dir prefix: for "." the path
// ./append/A.PLX becomes append/A.PLX.
std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    names.push_back(entry.path().lexically_relative(dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the attribute of a link itself, not of its target. The value has no terminating null, so
// its length comes from n; a value over 256 bytes fails the read and gives "" as well.
std::string mark_value(const std::string& path) {
  char value[256];
  const ssize_t n = lgetxattr(path.c_str(), "user.kestrune.clear", value, sizeof value);
  return n < 0 ? std::string() : std::string(value, static_cast<std::size_t>(n));
}

}  // namespace kestrune::platform_test
