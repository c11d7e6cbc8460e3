#include <signal.h>
#include <unistd.h>

#include <iterator>

#include "cli/stoppable_job.h"

namespace plyfold {

namespace {

// The signal caught while the job ran, or 0. Global because a signal handler sets it.
volatile std::sig_atomic_t caughtSignal = 0;

extern "C" void noteSignal(int signal) {
  if (caughtSignal == 0) caughtSignal = signal;
}

constexpr int kStoppingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

}  // namespace

Error runStoppableJob(const std::function<Error(const volatile std::sig_atomic_t* stop)>& job) {
  caughtSignal = 0;
  struct sigaction previous[std::size(kStoppingSignals)];
  bool caught[std::size(kStoppingSignals)] = {};
  struct sigaction stopping {};
  stopping.sa_handler = noteSignal;
  sigemptyset(&stopping.sa_mask);
  // SA_RESTART: a write to a slowly read FIFO goes on, so the output still ends at a section
  // boundary. SA_RESETHAND: the same signal once more ends the process at once.
  stopping.sa_flags = SA_RESTART | SA_RESETHAND;
  for (size_t i = 0; i < std::size(kStoppingSignals); ++i) {
    if (sigaction(kStoppingSignals[i], nullptr, &previous[i]) == 0 &&
        previous[i].sa_handler == SIG_DFL && !(previous[i].sa_flags & SA_SIGINFO)) {
      caught[i] = sigaction(kStoppingSignals[i], &stopping, nullptr) == 0;
    }
  }

  Error result = job(&caughtSignal);

  for (size_t i = 0; i < std::size(kStoppingSignals); ++i) {
    if (caught[i]) sigaction(kStoppingSignals[i], &previous[i], nullptr);
  }
  if (const int signal = caughtSignal) {
    // The default disposition is back: this ends the process, with a core dump for SIGQUIT
    // where the limits allow one.
    raise(signal);
    _exit(128 + signal);
  }
  return result;
}

}  // namespace plyfold
