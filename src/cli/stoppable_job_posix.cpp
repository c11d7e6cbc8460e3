#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "cli/stoppable_job.h"

namespace plyfold {

namespace {

// The signal caught while the job ran, or 0, and the pipe that wakes the job's waits. Global
// because a signal handler uses them.
volatile std::sig_atomic_t caughtSignal = 0;
volatile std::sig_atomic_t wakeWriter = -1;

constexpr int kStoppingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

extern "C" void noteSignal(int signal) {
  const int savedErrno = errno;
  if (caughtSignal == 0) {
    caughtSignal = signal;
    // From now on each of these signals ends the process at once: for a job that does not
    // answer, a second Ctrl+C or SIGTERM is the way out. A broken pipe stays caught, so a write
    // the reader left is a failed write, not a second signal that hides the first.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (const int stopping : kStoppingSignals) {
      if (stopping != SIGPIPE) sigaction(stopping, &byDefault, nullptr);
    }
    if (wakeWriter >= 0) {
      const char wake = 1;
      (void)!write(wakeWriter, &wake, 1);
    }
  }
  errno = savedErrno;
}

// A pipe whose read end becomes readable when a signal came. Both ends non-blocking: the
// handler never waits, and the job only polls.
bool openWakePipe(int ends[2]) {
  if (pipe(ends) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    fcntl(ends[i], F_SETFD, FD_CLOEXEC);
    fcntl(ends[i], F_SETFL, fcntl(ends[i], F_GETFL) | O_NONBLOCK);
  }
  return true;
}

// Switches the stopping signals between the job's handler and their defaults; SIGPIPE stays
// caught (a reader that left is a failed write). Once a signal came, the handler has given
// them their defaults for good.
class SignalSwitch final : public StopSignals {
 public:
  SignalSwitch(const struct sigaction& handler, const bool* caught)
      : handler_(handler), caught_(caught) {}

  void endProcessAtOnce(bool atOnce) override {
    if (atOnce == atOnce_ || caughtSignal != 0) return;
    atOnce_ = atOnce;
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (size_t i = 0; i < std::size(kStoppingSignals); ++i) {
      if (caught_[i] && kStoppingSignals[i] != SIGPIPE) {
        sigaction(kStoppingSignals[i], atOnce ? &byDefault : &handler_, nullptr);
      }
    }
  }

 private:
  const struct sigaction& handler_;
  const bool* caught_;
  bool atOnce_ = false;
};

}  // namespace

Error runStoppableJob(const std::function<Error(const StopRequest& stop)>& job) {
  caughtSignal = 0;
  int wake[2] = {-1, -1};
  const bool waking = openWakePipe(wake);
  wakeWriter = waking ? wake[1] : -1;

  struct sigaction previous[std::size(kStoppingSignals)];
  bool caught[std::size(kStoppingSignals)] = {};
  struct sigaction stopping {};
  stopping.sa_handler = noteSignal;
  sigemptyset(&stopping.sa_mask);
  for (const int signal : kStoppingSignals) sigaddset(&stopping.sa_mask, signal);
  // No SA_RESTART: a system call the signal interrupts returns, so the job sees the stop where
  // it waits (a slow open or read, a write to a full pipe) instead of after the wait.
  stopping.sa_flags = 0;
  for (size_t i = 0; i < std::size(kStoppingSignals); ++i) {
    if (sigaction(kStoppingSignals[i], nullptr, &previous[i]) == 0 &&
        previous[i].sa_handler == SIG_DFL && !(previous[i].sa_flags & SA_SIGINFO)) {
      caught[i] = sigaction(kStoppingSignals[i], &stopping, nullptr) == 0;
    }
  }

  SignalSwitch signals(stopping, caught);
  Error result =
      job(StopRequest{.flag = &caughtSignal, .wakeDescriptor = wake[0], .signals = &signals});

  for (size_t i = 0; i < std::size(kStoppingSignals); ++i) {
    if (caught[i]) sigaction(kStoppingSignals[i], &previous[i], nullptr);
  }
  wakeWriter = -1;
  if (waking) {
    close(wake[0]);
    close(wake[1]);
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
