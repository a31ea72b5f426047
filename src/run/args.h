// The command line: each argument classified by its first character (for
// "-", its first two), later arguments overriding earlier ones, with four
// whole words that every Linux user types to learn about a program:
//   "--help", "-h"     the help request, exactly as an argument beginning
//                      with "?" (same texts, exit code 1);
//   "--version", "-V"  one version line, exit code 0;
// three whole words that choose a command other than the run:
//   "--undo NAME..."   every argument after it is the name of a message
//                      to restore (none is read by its first character);
//   "--status"         the state of every message, nothing written;
//   "--dry-run"        what a run with the other arguments would do,
//                      nothing written;
// and any other argument beginning with "--" refused, naming it, before any
// file is touched. Everything else that the table does not name is ignored.
// Two of the three words, or "--undo" without a name, are refused too.
#ifndef KESTRUNE_RUN_ARGS_H_
#define KESTRUNE_RUN_ARGS_H_

#include <span>
#include <string>
#include <vector>

#include "convert/settings.h"

namespace kestrune {

// What the command line asks for.
enum class Mode { RUN, UNDO, STATUS, DRY_RUN };

struct Args {
  Settings settings;
  Mode mode = Mode::RUN;
  std::vector<std::string> undo_names;  // UNDO: the messages to restore
  bool help = false;
  bool version = false;
  // The first argument beginning with "--" that is none of the words above;
  // empty when there is none. It stops the run whatever else was given.
  std::string refused;
  // Why the command words cannot be taken together (the line's text after
  // "kestrune: "); empty when they can. It stops the run too.
  std::string mode_refused;
  // Lines for standard error about arguments that are taken as the table
  // says but were likely meant otherwise: the text of each, for
  // Report::note (which puts "kestrune: " before it and a line feed after
  // it).
  std::vector<std::string> warnings;
};

// args: the arguments after the program's name.
Args parse_args(std::span<const std::string> args);

}  // namespace kestrune

#endif  // KESTRUNE_RUN_ARGS_H_
