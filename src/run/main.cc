// kestrune: converts the new message files of the current folder.
#include <csignal>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/interrupt.h"
#include "platform/standard_fds.h"
#include "run/run.h"

int main(int argc, char** argv) {
  // Before any file is opened, so that none takes the number of a closed
  // standard descriptor and receives the console text.
  if (!kestrune::open_missing_standard_fds()) return kestrune::EXIT_REFUSED;
  // Past a file-size limit the kernel would kill the process with SIGXFSZ
  // in the middle of a write; ignored, the write fails with EFBIG instead,
  // and the message being converted is left as it was.
  std::signal(SIGXFSZ, SIG_IGN);
  kestrune::install_stop_signals();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kestrune::run(kestrune::Env::posix(), args);
}
