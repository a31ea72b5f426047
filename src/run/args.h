// The command line: each argument classified by its first character (for
// "-", its first two), later arguments overriding earlier ones, with four
// whole words that every Linux user types to learn about a program:
//   "--help", "-h"     the help request, exactly as an argument beginning
//                      with "?" (same texts, exit code 1);
//   "--version", "-V"  one version line, exit code 0;
// and any other argument beginning with "--" refused, naming it, before any
// file is touched. Everything else that the table does not name is ignored.
#ifndef KESTRUNE_RUN_ARGS_H_
#define KESTRUNE_RUN_ARGS_H_

#include <span>
#include <string>
#include <vector>

#include "convert/settings.h"

namespace kestrune {

struct Args {
  Settings settings;
  bool help = false;
  bool version = false;
  // The first argument beginning with "--" that is none of the words above;
  // empty when there is none. It stops the run whatever else was given.
  std::string refused;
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
