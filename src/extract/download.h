// The exchange with the user's download folder: fetching its new noname.*
// files and decoding them, and moving every newly decoded file of the
// current folder into it.
#ifndef KESTRUNE_EXTRACT_DOWNLOAD_H_
#define KESTRUNE_EXTRACT_DOWNLOAD_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "commands/run_state.h"
#include "convert/settings.h"
#include "platform/env.h"

namespace kestrune {

// Copies the new noname.* files of download_dir here, decodes and deletes
// each copy. Only called with a download folder.
//
// Both steps stop between files once a stop signal came
// (platform/interrupt.h).
void fetch_downloads(RunState& run, const Settings& settings);

// The files of the current folder that the move step may take, as a run
// found them before it touched any (each one's stamp: inode, size and
// modification time). A file still being written (a download in progress)
// is told by a change the run saw, never by its time compared with the
// clock: a file dated ahead of the clock (unpacked from an archive made on
// a fast clock, on a share with clock skew) is at rest all the same.
class FilesAtStart {
 public:
  // Looks at every file of the current folder that the move step could
  // take (hidden ones and those it leaves here are passed over).
  static FilesAtStart take(Env& env);
  // Whether name stood here then, just as now.
  bool unchanged(const std::string& name, const FileStamp& now) const;

 private:
  std::map<std::string, FileStamp, std::less<>> stamps_;
};

// Moves every new file of the current folder, but message files, program
// files, the unpack file and the log, into download_dir. A file that may
// still be being written stays, with one line on standard error: the run's
// own console (redirected into the folder), a file this run did not make
// (RunState::made) that is not in at_start just as it stands now (it
// was written to, or came, during the run; without at_start no file
// counts as such), and a file that changes while it is copied or before
// it is deleted here.
void move_new_files(RunState& run, const Settings& settings, const FilesAtStart* at_start = nullptr);

// Whether the move step leaves the file name here whatever its mark:
// message files, program files, the unpack file and the log.
bool excluded_from_move(std::string_view name);

// 1 when word occurs in the file (searched in chunks of 2000 bytes, a word
// split by a chunk boundary not being found), else 0.
int file_contains(Env& env, const std::string& name, std::string_view word);

}  // namespace kestrune

#endif  // KESTRUNE_EXTRACT_DOWNLOAD_H_
