#pragma once

// The end of a child process that a test started, waited for with a bound.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

// Waits for the child's end and returns its wait status; a child still running after a minute
// is killed, so the test fails on its status instead of hanging.
inline int waitForEnd(pid_t pid) {
  int status = 0;
  for (int tenths = 0; tenths < 600; ++tenths) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(100 * 1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace e2e
