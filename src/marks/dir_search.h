// Directory search with the find-first / find-next contract the cycle and
// the download exchange rely on:
//  - regular files only: directories, devices and symbolic links are never
//    offered, and no link is followed;
//  - names beginning with "." count as hidden and are not offered;
//  - the pattern matches without regard to case ("*.plx" finds A.PLX, b.plx
//    and C.Plx), "*" standing for any run of characters, "?" for one, and a
//    trailing ".*" also matching a name without a dot ("*.*" matches all);
//  - names come back as they stand on disk, in byte order;
//  - the listing is taken once, at find-first, so a file that is re-created
//    during the search is not offered again; a listed file that is gone or
//    no longer a regular file when its turn comes is passed over;
//  - each match's archive attribute is read when it is offered, from one
//    look at the file (its kind and stamp at once) and the folder's index
//    as it was checked when the search began (DoneMarks::begin_search);
//    when the search ends, the done-mark records that were brought up to
//    date or made during it are written to the folder indexes
//    (DoneMarks::save_marks).
#ifndef KESTRUNE_MARKS_DIR_SEARCH_H_
#define KESTRUNE_MARKS_DIR_SEARCH_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "marks/done_marks.h"
#include "platform/env.h"

namespace kestrune {

struct FoundFile {
  std::string name;      // as on disk, without the folder
  bool archive = false;  // the archive attribute, read when offered
  bool waiting = false;  // converted, waiting for its attachment (archive set)
  std::string attach_name;  // with waiting: the name of that attachment
  // Left as it came by an earlier run, its attachment not decodable from
  // these bytes (archive set); failure: the reason that run told.
  bool failed = false;
  std::string failure;
};

// A matching name that was not offered because something other than a
// regular file stands there.
struct PassedOver {
  std::string name;
  FileKind kind;  // SYMLINK, DIRECTORY or OTHER
};

class DirSearch {
 public:
  // Find-first: lists dir once. A folder that cannot be listed offers nothing.
  DirSearch(Env& env, DoneMarks& marks, std::string dir, std::string_view pattern);
  ~DirSearch();
  DirSearch(const DirSearch&) = delete;
  DirSearch& operator=(const DirSearch&) = delete;
  // Find-next: the next match, or false when there is none.
  bool next(FoundFile* found);
  // Why the listing failed, if it did.
  const Status& status() const { return status_; }
  // The matching names passed over so far because no regular file stood
  // there when their turn came (a name that was gone is not among them).
  const std::vector<PassedOver>& passed_over() const { return passed_over_; }

 private:
  Env& env_;
  DoneMarks& marks_;
  // Ends the search's hold on the folder's index (DoneMarks::end_search).
  void end_search();

  std::string dir_;
  std::string folder_;  // dir as the lookups of its files name it (folder_of)
  bool searching_ = false;  // between begin_search and end_search
  std::vector<std::string> names_;
  std::size_t next_ = 0;
  Status status_;
  std::vector<PassedOver> passed_over_;
};

// Whether name matches a DOS wildcard pattern, ignoring case.
bool pattern_matches(std::string_view pattern, std::string_view name);

}  // namespace kestrune

#endif  // KESTRUNE_MARKS_DIR_SEARCH_H_
