// The program's own files in the in-basket, and the names it looks for
// there: the one list of them, for the commands that write them, the
// decoders that must never replace them and the run that cleans them up.
// Names are matched without regard to case, as the DOS reader sees them.
#ifndef KESTRUNE_COMMANDS_OWN_FILES_H_
#define KESTRUNE_COMMANDS_OWN_FILES_H_

#include <string_view>

namespace kestrune {

// Message files: every "*.PLX" of the folder.
inline constexpr std::string_view MESSAGE_PATTERN = "*.plx";
inline constexpr std::string_view MESSAGE_SUFFIX = ".plx";
// The converted text of older versions, written beside the message and
// copied back; none is written now, and a run removes one that is left.
inline constexpr std::string_view TMP_FILE = "kestrune.tmp";
// The attachment's encoded text, handed to the decoder.
inline constexpr std::string_view UNPACK_FILE = "kestrune.mm";
// The log the decoders' output and the fetch's lines are added to.
inline constexpr std::string_view LOG_FILE = "mlog";
// A command line's tail when its output goes to the log.
inline constexpr std::string_view LOG_REDIRECT = " >>mlog";
// What runs that were stopped before their end (killed, the machine gone
// down) leave behind: the hidden temporaries ".kestrune-copy-*" of a
// write-back or a move, ".kestrune-decode-*" folders of a decoder run,
// ".kestrune-index-*" files of an index being written or of the folder
// check's probe (a probe renamed: ".kestrune-index-*.renamed"), and any
// other hidden entry whose name begins with TEMP_PREFIX, which a run
// removes before it starts (remove_leftovers). Nothing else of the
// program's own (".kestrune.index", "kestrune.mm", "mlog") begins with it.
inline constexpr std::string_view TEMP_PREFIX = ".kestrune-";
// The hidden temporary a copy is written to before its rename (the fetch,
// the move, the write-back), and the private folder a decoder runs in.
inline constexpr std::string_view COPY_TEMP_PREFIX = ".kestrune-copy-";
inline constexpr std::string_view DECODE_FOLDER_PREFIX = ".kestrune-decode-";
// A temporary the sweep does not take would stay after a crash, run after
// run. (The index's, marks/done_mark.h, is checked where both are seen:
// run/run.cc.)
static_assert(COPY_TEMP_PREFIX.starts_with(TEMP_PREFIX));
static_assert(DECODE_FOLDER_PREFIX.starts_with(TEMP_PREFIX));
// The downloads the fetch takes from the download folder: the files
// munpack makes of a part without a name.
inline constexpr std::string_view FETCH_PATTERN = "noname.*";

}  // namespace kestrune

#endif  // KESTRUNE_COMMANDS_OWN_FILES_H_
