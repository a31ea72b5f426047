/*
 * Makes a folder through mkdtemp and keeps in previous_ where the process stood at the first
 * enter(), so that the destructor can go back there before it deletes path_.
 */
#include "support/temp_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace kestrune::test_support {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

TempFolder::TempFolder(Enter enter_it) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/kestrune-test.XXXXXX";
  // mkdtemp puts the chosen name over the six X in templ itself, so path_ is taken afterwards.
  if (mkdtemp(templ.data()) == nullptr) fail("mkdtemp " + templ);
  path_ = templ;
  if (enter_it == Enter::YES) enter();
}

TempFolder::~TempFolder() {
  // With ec a failed step is passed over; an exception leaving a destructor would end the program.
  std::error_code ec;
  if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

void TempFolder::enter(std::string_view sub) {
  const std::string where = sub.empty() ? path_ : *this / sub;
  if (previous_.empty()) previous_ = std::filesystem::current_path().string();
  if (chdir(where.c_str()) != 0) fail("chdir " + where);
}

}  // namespace kestrune::test_support
