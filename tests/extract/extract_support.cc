#include "extract_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kestrune::extract_test {

WorkFolder::WorkFolder() {
  char tmpl[] = "/tmp/kestrune-extract-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  fs::create_directory(work());
  old_cwd_ = fs::current_path().string();
  fs::current_path(work());
}

WorkFolder::~WorkFolder() {
  std::error_code ec;
  fs::current_path(old_cwd_, ec);
  fs::remove_all(root_, ec);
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
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

ScopedVariable::~ScopedVariable() {
  if (old_) ::setenv(name_, old_->c_str(), 1);
  else ::unsetenv(name_);
}

std::string payload(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>((x >> 16) & 0xFF);
  }
  return out;
}

namespace {

char uu_char(unsigned v) { return v == 0 ? '`' : static_cast<char>(' ' + v); }

}  // namespace

std::string uuencode_lines(std::string_view bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 45) {
    const std::size_t n = std::min<std::size_t>(45, bytes.size() - at);
    out.push_back(uu_char(static_cast<unsigned>(n)));
    for (std::size_t i = 0; i < n; i += 3) {
      unsigned v = 0;
      for (std::size_t k = 0; k < 3; ++k)
        v = (v << 8) | (i + k < n ? static_cast<unsigned char>(bytes[at + i + k]) : 0u);
      for (int shift = 18; shift >= 0; shift -= 6) out.push_back(uu_char((v >> shift) & 63));
    }
    out.push_back('\n');
  }
  out += "`\n";
  return out;
}

std::string uuencode(std::string_view name, std::string_view bytes) {
  return "begin 644 " + std::string(name) + "\n" + uuencode_lines(bytes) + "end\n";
}

std::string base64(std::string_view bytes) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out, line;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned v = 0;
    for (std::size_t k = 0; k < 3; ++k)
      v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k)
      line.push_back(k <= n ? ALPHABET[(v >> (18 - 6 * k)) & 63] : '=');
    if (line.size() == 76) { out += line + "\n"; line.clear(); }
  }
  if (!line.empty()) out += line + "\n";
  return out;
}

std::string mime_message(std::string_view name, std::string_view bytes) {
  std::ostringstream m;
  m << "MIME-Version: 1.0\n"
    << "Content-Type: application/octet-stream; name=\"" << name << "\"\n"
    << "Content-Transfer-Encoding: base64\n"
    << "Content-Disposition: attachment; filename=\"" << name << "\"\n\n"
    << base64(bytes);
  return m.str();
}

}  // namespace kestrune::extract_test
