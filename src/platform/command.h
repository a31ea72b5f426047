// The command layer: Kestrune's own small interpreter of exactly the command
// lines the program issues (COPY, XCOPY, ATTRIB, ECHO, and the decoders
// munpack and uudecode). A command is a list of words; a word is never split
// or re-parsed, so a file name with blanks, quotes or shell characters
// reaches the right file and runs nothing. No line reaches a shell.
//
// COPY, XCOPY, ATTRIB and ECHO run in-process and are silent on success; a
// failure prints one line on standard error naming the command and the
// reason. The decoders run as processes found on PATH.
#ifndef KESTRUNE_PLATFORM_COMMAND_H_
#define KESTRUNE_PLATFORM_COMMAND_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/decoder.h"
#include "platform/env.h"

namespace kestrune {

inline constexpr std::string_view TMP_FILE = "kestrune.tmp";
inline constexpr std::string_view UNPACK_FILE = "kestrune.mm";
inline constexpr std::string_view LOG_FILE = "mlog";

struct Command {
  std::vector<std::string> words;  // words[0] names the command
  bool to_log = false;             // ">>mlog": standard output appended to LOG_FILE
  // COPY only: the copy is made with its archive attribute clear, in the
  // same atomic replacement (copy, then attrib -a, as one step).
  bool clear_archive = false;

  // The command as a DOS line, for messages.
  std::string render() const;
};

// What a decoder command stored, for the callers that look for the file.
struct CommandResult {
  std::vector<StoredFile> stored;
};

// Runs cmd to its end. Returns true when the command had its effect: the
// in-process commands did all of their work, a decoder exited with status 0.
bool run_command(Env& env, const Command& cmd, CommandResult* result = nullptr);

// The command lines of the program.
Command copy_back(std::string_view tmp, std::string_view name, bool mark_done);  // copy kestrune.tmp NAME [+ attrib -a NAME]
Command attrib_clear(std::string_view name);                                     // attrib -a NAME
Command echo_log(std::string_view text);                                         // echo TEXT >>mlog
Command munpack_log(std::string_view name);                                      // munpack NAME >>mlog
Command uudecode_log(std::string_view name);                                     // uudecode -Y NAME >>mlog
Command uudecode_console(std::string_view name);                                 // uudecode -Y NAME
Command xcopy_fetch(std::string_view download_dir);                              // xcopy /Y DIR\noname.*  /m >>mlog
Command copy_to_dir(std::string_view name, std::string_view download_dir);       // copy /Y NAME DIR >> mlog

}  // namespace kestrune

#endif  // KESTRUNE_PLATFORM_COMMAND_H_
