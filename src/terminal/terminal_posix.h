#pragma once

// The terminal on Linux and macOS: termios raw mode (cfmakeraw) on the key device, frames
// written to standard output, and signals turned into messages. Keys come from standard input
// when it is a terminal, else from /dev/tty; the question asked while the runtime is suspended
// always reads standard input (`echo y | plyfold`). Only one terminal is open at a time in a
// process: signal handlers are process-wide.
//
// Every way out gives the terminal back as it was: close(), a crash or std::terminate, and
// any signal that ends the process (then ended as that signal would have). SIGINT, SIGTERM and
// SIGHUP end the run like the quit key, the second of them while the loop is busy ends the
// process; SIGWINCH reports the new size; SIGTSTP gives the terminal back and stops, SIGCONT
// takes it again. What each case does is pinned by terminal_posix_test.cpp and, end to end,
// by tests/form_pty_test.cpp and tests/terminal_faults_test.cpp.

#include <termios.h>

#include <string>

#include "terminal/terminal.h"

namespace tui {

struct PosixTerminalConfig {
  int inputFd = 0;                   // used for keys when it is a terminal
  int outputFd = 1;                  // frames, the question's prompt and the window size
  std::string ttyPath = "/dev/tty";  // opened for keys when inputFd is not a terminal
};

std::shared_ptr<Terminal> posixTerminal(PosixTerminalConfig config = {});

// The raw mode made from a saved mode: everything else is kept.
termios rawMode(termios mode);

}  // namespace tui
