// The outcome of a platform operation: ok, or the reason it failed.
#ifndef KESTRUNE_PLATFORM_STATUS_H_
#define KESTRUNE_PLATFORM_STATUS_H_

#include <string>
#include <utility>

namespace kestrune {

class Status {
 public:
  Status() = default;  // ok
  static Status error(std::string why) { return Status(std::move(why)); }
  // The reason for the errno value err, after what was being done:
  // "what: <system text>", or the system text alone when what is empty.
  static Status from_errno(const std::string& what, int err);

  bool ok() const { return !failed_; }
  const std::string& message() const { return why_; }

 private:
  explicit Status(std::string why) : failed_(true), why_(std::move(why)) {}
  bool failed_ = false;
  std::string why_;
};

}  // namespace kestrune

#endif  // KESTRUNE_PLATFORM_STATUS_H_
