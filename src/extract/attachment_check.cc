#include "extract/attachment_check.h"

#include <array>
#include <cstdint>
#include <memory>

#include "commands/decoded_names.h"

namespace kestrune {

namespace {

constexpr std::size_t SHORT_HEAD = 8;
constexpr std::size_t SHORT_TAIL = 4;

// Whether ATTACHMENT_MIN_BYTES bytes of the file at path can be read; open_read
// refuses links, folders and devices.
bool holds_enough(Env& env, const std::string& path) {
  std::unique_ptr<SequentialFile> file;
  if (!env.open_read(path, &file).ok()) return false;
  std::array<std::uint8_t, ATTACHMENT_MIN_BYTES> buf;
  std::size_t total = 0;
  while (total < buf.size()) {
    std::size_t got = 0;
    if (!file->read(std::span(buf).subspan(total), &got).ok() || got == 0) break;
    total += got;
  }
  return total == buf.size();
}

}  // namespace

std::string short_attach_name(std::string_view attach_name) {
  if (attach_name.size() <= DOS_NAME_LENGTH) return std::string(attach_name);
  std::string name(attach_name.substr(0, SHORT_HEAD));
  name += attach_name.substr(attach_name.size() - SHORT_TAIL);
  return name;
}

bool attachment_arrived(Env& env, std::string_view attach_name, std::string_view download_dir) {
  // No decoded file is ever stored under a message's name or one of
  // Kestrune's own (kestrune.mm would always hold the attachment's text):
  // such a file is not the attachment.
  const std::string short_name = short_attach_name(attach_name);
  if (short_name.empty() || short_name.find('/') != std::string::npos || is_reserved_name(short_name))
    return false;
  if (holds_enough(env, short_name)) return true;
  if (download_dir.empty()) return false;
  std::string in_download(download_dir);
  if (in_download.back() != '/') in_download.push_back('/');
  return holds_enough(env, in_download + short_name);
}

}  // namespace kestrune
