#include "platform/status.h"

#include <cstring>

namespace kestrune {

Status Status::from_errno(const std::string& what, int err) {
  const char* text = std::strerror(err);
  if (what.empty()) return Status(text);
  return Status(what + ": " + text);
}

}  // namespace kestrune
