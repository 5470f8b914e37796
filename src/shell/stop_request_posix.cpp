#include <pthread.h>
#include <signal.h>

#include "shell/stop_request.h"

namespace ferrywise::shell {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void captureStopRequests() {
  signal(SIGPIPE, SIG_IGN);
  // Every thread inherits this mask, so the stop signals reach only the waiting thread.
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool waitForStopRequest(std::chrono::milliseconds timeout) {
  sigset_t set = stopSignals();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  timespec tick{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  int signal = sigtimedwait(&set, nullptr, &tick);
  return signal == SIGINT || signal == SIGTERM;
}

void releaseOwnConsole() {}

}  // namespace ferrywise::shell
