#include "platform/interrupt.h"

#include <signal.h>

#include <array>
#include <csignal>
#include <string>

namespace kestrune {

namespace {

volatile std::sig_atomic_t stop_signal = 0;

// Only the first signal counts: the run is stopping already.
extern "C" void note_stop_signal(int sig) {
  if (stop_signal == 0) stop_signal = sig;
}

}  // namespace

void install_stop_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);

  struct sigaction note {};
  note.sa_handler = note_stop_signal;
  sigemptyset(&note.sa_mask);
  for (int sig : STOP_SIGNALS) sigaddset(&note.sa_mask, sig);
  // No SA_RESTART: a blocking wait returns EINTR, so that the run can
  // stop instead of waiting on.
  note.sa_flags = 0;
  for (int sig : STOP_SIGNALS) sigaction(sig, &note, nullptr);
}

bool interrupted() { return stop_signal != 0; }

int interrupt_signal() { return stop_signal; }

std::string signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(sig);
  }
}

}  // namespace kestrune
