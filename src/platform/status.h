// The outcome of a platform operation: ok, or the reason it failed.
//
// A failed Status carries three things, made where the error happens:
//  - message(): the reason in plain words, the text that user lines are
//    built from ("No space left on device");
//  - code(): the errno value it was made from, 0 when it did not come from
//    the system, so that a caller can tell one failure from another
//    (ENOENT from ENOTDIR) without a second system call;
//  - context(): what was being done to which file ("remove A.PLX"), empty
//    where nothing names a file. It is not part of message(), nor of any
//    line the user reads: it tells a test or a trace which call failed.
//
// The user's words for a failure are describe(): the reason after what it
// stopped ("cannot read A.PLX: Permission denied"). A layer that tells a
// lower one's failure in its own words re-wraps it with within(), which
// keeps code() and context(), so that a caller above can still tell
// EEXIST from ENOSPC.
//
// Status is [[nodiscard]]: a result that is dropped on purpose (a
// best-effort clean-up whose failure changes nothing) goes through
// ignore(), so that a forgotten check stands out.
#ifndef KESTRUNE_PLATFORM_STATUS_H_
#define KESTRUNE_PLATFORM_STATUS_H_

#include <string>
#include <string_view>
#include <utility>

namespace kestrune {

class [[nodiscard]] Status {
 public:
  Status() = default;  // ok
  // A failure of the program's own, no errno behind it (code() is 0).
  static Status error(std::string why, std::string context = {}) {
    return Status(std::move(why), 0, std::move(context));
  }
  // The reason for the errno value err, after what was being done:
  // "what: <system text>", or the system text alone when what is empty.
  static Status from_errno(const std::string& what, int err, std::string context = {});

  // The same failure, its code and context kept, told with another reason
  // (the system text put after what it stopped: "cannot open X: ...").
  Status retold(std::string why) const { return Status(std::move(why), code_, context_); }
  // The same failure, its code and context kept, told after what it
  // stopped: within("cannot read X") reads "cannot read X: <message>".
  Status within(std::string_view what) const { return retold(describe(what)); }

  // The user's words: "what: <message>", or message() alone when what is
  // empty. "" for a Status that is ok.
  std::string describe(std::string_view what = {}) const;

  bool ok() const { return !failed_; }
  int code() const { return code_; }
  const std::string& context() const { return context_; }
  const std::string& message() const { return why_; }

 private:
  Status(std::string why, int code, std::string context)
      : failed_(true), code_(code), why_(std::move(why)), context_(std::move(context)) {}
  bool failed_ = false;
  int code_ = 0;
  std::string why_;
  std::string context_;
};

// Drops the result of a best-effort call on purpose: a clean-up whose
// failure leaves nothing undone that the caller could still tell or mend.
inline void ignore(const Status&) {}

}  // namespace kestrune

#endif  // KESTRUNE_PLATFORM_STATUS_H_
