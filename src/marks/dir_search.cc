#include "marks/dir_search.h"

#include <algorithm>

#include "platform/text.h"

namespace kestrune {

namespace {

bool same_char(char pattern_char, char name_char) {
  return pattern_char == '?' || ascii_lower(pattern_char) == ascii_lower(name_char);
}

// Wildcard match of the whole name: "*" any run (also empty), "?" one byte.
// Greedy with one back-tracking point: on a mismatch the last "*" takes one
// more byte. Linear in memory, no allocation.
bool glob_matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && same_char(pattern[p], name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_hidden(std::string_view name) { return !name.empty() && name[0] == '.'; }

}  // namespace

bool pattern_matches(std::string_view pattern, std::string_view name) {
  if (glob_matches(pattern, name)) return true;
  // "NAME.*" also stands for NAME without any extension.
  constexpr std::string_view ANY_EXTENSION = ".*";
  return pattern.ends_with(ANY_EXTENSION) && name.find('.') == std::string_view::npos &&
         glob_matches(pattern.substr(0, pattern.size() - ANY_EXTENSION.size()), name);
}

DirSearch::DirSearch(Env& env, DoneMarks& marks, std::string dir, std::string_view pattern)
    : env_(env), marks_(marks), dir_(std::move(dir)), folder_(folder_of(join_path(dir_, "name"))) {
  std::vector<std::string> all;
  status_ = env_.list_dir(dir_, &all);
  if (!status_.ok()) return;
  for (std::string& name : all)
    if (!is_hidden(name) && pattern_matches(pattern, name)) names_.push_back(std::move(name));
  std::sort(names_.begin(), names_.end());
  marks_.begin_search(folder_);
  searching_ = true;
}

DirSearch::~DirSearch() { end_search(); }

void DirSearch::end_search() {
  if (searching_) marks_.end_search(folder_);
  searching_ = false;
}

bool DirSearch::next(FoundFile* found) {
  while (next_ < names_.size()) {
    const std::string& name = names_[next_++];
    const std::string path = join_path(dir_, name);
    // One look gives the kind and the stamp the mark is read against.
    FileStamp st;
    std::int64_t change_ns = 0;
    ignore(env_.stamp_and_change(path, &st, &change_ns));  // a failed look tells its kind
    if (st.kind != FileKind::REGULAR) {
      if (st.kind != FileKind::MISSING) passed_over_.push_back(PassedOver{name, st.kind});
      continue;
    }
    found->name = name;
    std::string text;
    const MarkState mark = marks_.mark_state(path, st, change_ns, &text);
    found->archive = mark != MarkState::DONE;
    found->waiting = mark == MarkState::WAITING;
    found->failed = mark == MarkState::FAILED;
    found->attach_name = found->waiting ? text : std::string();
    found->failure = found->failed ? std::move(text) : std::string();
    return true;
  }
  // Records refreshed while reading the marks are written once, here.
  end_search();
  marks_.save_marks();
  return false;
}

}  // namespace kestrune
