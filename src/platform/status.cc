/*
 * Fixes a failure's system text at creation; describe() only puts words before it.
 */
#include "platform/status.h"

#include <cstring>

namespace kestrune {

Status Status::from_errno(const std::string& what, int err, std::string context) {
  // A later strerror call may overwrite this buffer, so the text is copied at once.
  const char* text = std::strerror(err);
  return Status(what.empty() ? std::string(text) : what + ": " + text, err, std::move(context));
}

std::string Status::describe(std::string_view what) const {
  if (ok()) return {};
  if (what.empty()) return why_;
  std::string words(what);
  words += ": ";
  words += why_;
  return words;
}

}  // namespace kestrune
