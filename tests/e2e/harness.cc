/*
 * Prepares a folder for a test, runs the program in it through the support launcher and reads back
 * what it left. Options go into a Launch, and the Outcome comes back as a RunResult. Failed reads,
 * writes and inode lookups throw, which ends a test at its setup instead of at a misleading
 * comparison. A file's done state is read and set through marks_on_disk, and forget_marks undoes
 * it.
 */
#include "e2e/harness.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/env.h"
#include "support/launcher.h"
#include "support/marks_on_disk.h"

namespace kestrune::e2e {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::string converting(std::string_view name) { return "\nConverting " + std::string(name) + " "; }

RunResult run_kestrune(const std::string& dir, const std::vector<std::string>& args,
                       const RunOptions& options) {
  test_support::Launch l;
  l.args = args;
  l.binary = options.binary;
  l.path = options.path;
  l.file_size_limit = options.file_size_limit;
  const test_support::Outcome o = test_support::launch(dir, l);
  return RunResult{o.out, o.err, o.exit_code};
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // An open that failed also shows up here, because writing to an unopened stream sets its error
  // state; flushing brings out errors of buffered bytes.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

ino_t inode_of(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) fail("lstat " + path);
  return st.st_ino;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting by byte value puts "C.Plx" before "b.plx".
  std::sort(names.begin(), names.end());
  return names;
}

bool archive_set(const std::string& path) { return marks_on_disk::archive_set(path); }

void clear_archive(const std::string& path) {
  if (Status s = marks_on_disk::clear_archive(path); !s.ok())
    throw std::runtime_error("cannot mark " + path + " done: " + s.message());
}

void forget_marks(const std::string& dir) {
  // names_in has finished its list before the loop, so removing the index does not disturb a
  // running directory walk.
  for (const std::string& name : names_in(dir)) {
    const std::string path = dir + "/" + name;
    if (name == ".kestrune.index") std::filesystem::remove(path);
    else lremovexattr(path.c_str(), "user.kestrune.clear");
  }
}

}  // namespace kestrune::e2e
