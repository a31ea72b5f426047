// What the extraction tests share: a private folder tree that a test works
// in, its file helpers, and the MIME message the real munpack decodes (the
// encoders themselves are the fixture writer's).
#ifndef KESTRUNE_TESTS_EXTRACT_EXTRACT_SUPPORT_H_
#define KESTRUNE_TESTS_EXTRACT_EXTRACT_SUPPORT_H_

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/decoder.h"
#include "platform/env.h"
#include "support/encoders.h"
#include "support/fixture.h"
#include "support/temp_folder.h"

namespace kestrune {

// How a test failure shows a stored file.
inline void PrintTo(const StoredFile& f, std::ostream* os) {
  *os << "{" << f.original << " -> " << f.stored << "}";
}

}  // namespace kestrune

namespace kestrune::extract_test {

// A fresh folder tree under /tmp: root() holds "work", the current folder
// while the object lives, and whatever else a test puts beside it.
class WorkFolder {
 public:
  WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const std::string& root() const { return root_.path(); }
  std::string work() const { return root_ / "work"; }
  std::string at(std::string_view rel) const { return root_ / rel; }

 private:
  test_support::TempFolder root_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);
bool exists(const std::string& path);  // anything, a dangling link too
// Every path below dir, relative to it, sorted; links are listed, not
// followed; hidden names included.
std::vector<std::string> tree(const std::string& dir);
// The regular file names directly in dir, sorted.
std::vector<std::string> files_in(const std::string& dir);

// Sets an environment variable (or unsets it, for nullopt) while it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A MIME message with one base64 part named name.
std::string mime_message(std::string_view name, std::string_view bytes);

}  // namespace kestrune::extract_test

#endif  // KESTRUNE_TESTS_EXTRACT_EXTRACT_SUPPORT_H_
