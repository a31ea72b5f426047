// The done-mark of a file as a new run finds it on disk: each call makes a
// DoneMarks of its own (over a FaultEnv whose console is dropped), so that
// nothing a test's own run keeps in memory answers for the disk.
#ifndef KESTRUNE_TESTS_SUPPORT_MARKS_ON_DISK_H_
#define KESTRUNE_TESTS_SUPPORT_MARKS_ON_DISK_H_

#include <string>

#include "marks/done_marks.h"
#include "report/report.h"
#include "support/fault_env.h"

namespace kestrune::marks_on_disk {

inline MarkState mark_state(const std::string& path, std::string* attach_name = nullptr) {
  FaultEnv env;
  Report report(env);
  return DoneMarks(env, report).mark_state(path, attach_name);
}

inline bool archive_set(const std::string& path) { return mark_state(path) != MarkState::DONE; }

inline bool waiting(const std::string& path, std::string* attach_name = nullptr) {
  return mark_state(path, attach_name) == MarkState::WAITING;
}

inline Status clear_archive(const std::string& path) {
  FaultEnv env;
  Report report(env);
  return DoneMarks(env, report).clear_archive(path);
}

}  // namespace kestrune::marks_on_disk

#endif  // KESTRUNE_TESTS_SUPPORT_MARKS_ON_DISK_H_
