/*
 * Builds the folders, files, environment values and MIME text that extraction tests run on.
 * Constructing a WorkFolder creates "work" and then enters it, so the file helpers can take bare
 * names such as "A.PLX". Missing input is not treated alike: read_file() and tree() answer with
 * something empty, while files_in() throws.
 */
#include "extract_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "support/encoders.h"

namespace fs = std::filesystem;

namespace kestrune::extract_test {

WorkFolder::WorkFolder() {
  fs::create_directory(work());
  root_.enter("work");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as there. An error other
  // than a missing path also answers false.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec))
    out.push_back(it->path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && !e.is_symlink()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

ScopedVariable::ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
  // The old value is copied before setenv can invalidate getenv's pointer. Only the pointer to the
  // name is kept, so the name must outlive the object.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

ScopedVariable::~ScopedVariable() {
  if (old_) ::setenv(name_, old_->c_str(), 1);
  else ::unsetenv(name_);
}

std::string mime_message(std::string_view name, std::string_view bytes) {
  std::ostringstream m;
  m << "MIME-Version: 1.0\n"
    << "Content-Type: application/octet-stream; name=\"" << name << "\"\n"
    << "Content-Transfer-Encoding: base64\n"
    << "Content-Disposition: attachment; filename=\"" << name << "\"\n\n"
    << fixture::base64(bytes);
  return m.str();
}

}  // namespace kestrune::extract_test
