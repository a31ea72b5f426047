#include <set>
#include <string>

#include "marks/dir_search.h"
#include "marks/done_mark.h"
#include "marks/originals.h"
#include "platform/text.h"
#include "run/modes.h"

namespace kestrune {

// The originals named by the records of the files of the folder, as they
// stand now: only a file in its converted form keeps its original.
void prune_originals(RunState& run, std::int64_t now) {
  OriginalStore store(run.env, std::string(CURRENT_FOLDER));
  store.prune(
      [&run] {
        std::set<std::string> named;
        DirSearch search(run.env, run.marks, std::string(CURRENT_FOLDER), "*.*");
        FoundFile f;
        while (search.next(&f))
          if (const MarkView v = run.marks.inspect(f.name); v.state != MarkState::NEW && v.original)
            named.insert(hash_hex(*v.original));
        return named;
      },
      now);
}

}  // namespace kestrune
