#pragma once

// The signal state a program gets when a user starts it from an interactive shell.

#include <signal.h>

namespace e2e {

// For a child between fork and exec: every signal as by default and none blocked. The test
// runner may have been started with some ignored (a non-interactive shell's background job
// ignores SIGINT and SIGQUIT, and such dispositions survive exec), and it ignores SIGPIPE
// itself; the program under test must not inherit either. Async-signal-safe.
inline void giveDefaultSignals() {
  for (int number = 1; number < NSIG; ++number) {
    if (number != SIGKILL && number != SIGSTOP) ::signal(number, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace e2e
