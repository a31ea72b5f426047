// The command line: each argument classified by its first character (for
// "-", its first two), later arguments overriding earlier ones. No argument
// is ever refused.
#ifndef KESTRUNE_RUN_ARGS_H_
#define KESTRUNE_RUN_ARGS_H_

#include <span>
#include <string>

#include "convert/settings.h"

namespace kestrune {

struct Args {
  Settings settings;
  bool help = false;
};

// args: the arguments after the program's name.
Args parse_args(std::span<const std::string> args);

}  // namespace kestrune

#endif  // KESTRUNE_RUN_ARGS_H_
