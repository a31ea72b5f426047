// A header of the port that uses a constant of the commands above it: it
// would link clean, and the include check must refuse it.
#include "platform/env.h"
#include "commands/own_files.h"
