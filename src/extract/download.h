// The exchange with the user's download folder: fetching its new noname.*
// files and decoding them, and moving every newly decoded file of the
// current folder into it.
#ifndef KESTRUNE_EXTRACT_DOWNLOAD_H_
#define KESTRUNE_EXTRACT_DOWNLOAD_H_

#include <string>
#include <string_view>

#include "convert/settings.h"
#include "platform/env.h"

namespace kestrune {

// Copies the new noname.* files of download_dir here, decodes and deletes
// each copy. Only called with a download folder.
void fetch_downloads(Env& env, const Settings& settings);

// Moves every new file of the current folder, but message files, program
// files, the unpack file and the log, into download_dir.
void move_new_files(Env& env, const Settings& settings);

// 1 when word occurs in the file (searched in chunks of 2000 bytes, a word
// split by a chunk boundary not being found), else 0.
int file_contains(Env& env, const std::string& name, std::string_view word);

}  // namespace kestrune

#endif  // KESTRUNE_EXTRACT_DOWNLOAD_H_
