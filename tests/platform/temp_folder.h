// A fresh folder under /tmp per test, made the current folder for the
// test's run and removed afterwards, with the file helpers the platform
// tests share. The helpers use the C++ library and POSIX directly, never
// the Env under test.
#ifndef KESTRUNE_TESTS_PLATFORM_TEMP_FOLDER_H_
#define KESTRUNE_TESTS_PLATFORM_TEMP_FOLDER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace kestrune::platform_test {

class InTempFolder : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The folder's absolute path.
  const std::string& folder() const { return folder_->path(); }

 private:
  std::optional<test_support::TempFolder> folder_;
};

void write_file(const std::string& path, std::string_view bytes);
void append_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
void make_symlink(const std::string& target, const std::string& link);
void make_fifo(const std::string& path);
void make_folder(const std::string& path);
// Sets path's modification time to a fixed moment long past, so that a
// later write is bound to change it, however coarse the file system's clock.
void backdate(const std::string& path);
// Every name below dir, as paths relative to it, in byte order; links are
// listed, not followed.
std::vector<std::string> tree(const std::string& dir);
// The raw value of the archive mark's extended attribute; "" when absent.
std::string mark_value(const std::string& path);

}  // namespace kestrune::platform_test

#endif  // KESTRUNE_TESTS_PLATFORM_TEMP_FOLDER_H_
