#pragma once

// The terminal on Linux and macOS: termios raw mode on the key device, frames
// written to standard output, and signals turned into messages.
//
// Choices made here, where a POSIX user expects them:
// - Keys come from standard input when it is a terminal, else from the
//   controlling terminal (/dev/tty, opened O_RDWR|O_NOCTTY|O_CLOEXEC); with
//   neither, open() fails with "could not open the terminal: open /dev/tty:
//   <reason>". Frames always go to standard output, also when it is not a
//   terminal.
// - Raw mode is what cfmakeraw gives (no echo, no line editing, no signal
//   keys, no flow control, no CR/LF translation, output post-processing off;
//   frames carry their own "\r\n"), with reads of at least one byte. The
//   previous mode is set again (TCSANOW) by close(), and also on a crash:
//   SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL and std::terminate restore it
//   with async-signal-safe calls, show the cursor, then hand the signal to
//   the handler that was there before.
// - Every other signal whose default action ends the process (SIGQUIT,
//   SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
//   SIGSYS, SIGTRAP and, on Linux, SIGPOLL, SIGPWR, SIGSTKFLT and the
//   real-time signals) does the same and then ends the process as it would
//   have; one that was ignored or handled when the terminal was taken is left
//   alone. The exception is the SIGPIPE of a write to standard output after
//   its reader has gone: that write fails, the run ends with "error writing to
//   standard output: broken pipe", and SIGPIPE stays ignored after close() so
//   that the run's error can be reported (the exit status says it).
// - SIGINT, SIGTERM and SIGHUP end the run like the quit key (a hang-up also
//   ends it when reading the terminal reports its end). While the loop is busy
//   (setLoopBusy), the second of them or of the interrupt key (VINTR, read as a
//   key in raw mode) gives the terminal back and ends the process by that
//   signal's default action, the key by SIGINT's. SIGWINCH reports a new
//   window size, read from standard output with TIOCGWINSZ when it is a
//   terminal ("error getting the window size: <reason>" ends the run).
//   Handlers only set flags and write one byte to a self-pipe; the key reader
//   waits in poll() on the terminal and that pipe, so it can be woken and
//   stopped at once.
// - Job control as users expect of a full-screen program: SIGTSTP (kill -TSTP; the
//   suspend key is an ordinary key in raw mode) gives the terminal back as the end of a run
//   does (a fresh line below the frame, bracketed paste off, cursor shown, the saved mode)
//   and then stops the process by SIGTSTP itself. SIGCONT takes the terminal again, reads
//   the window size and paints the frame anew below what the shell wrote; after SIGSTOP,
//   which cannot be caught, it does so when the shell has changed the terminal's mode
//   meanwhile. A SIGTSTP that was ignored when the terminal was taken stays ignored, and
//   one that the system would discard (a process group that no shell controls: the session
//   leader's, or one whose parent is outside the session) changes nothing.
// - A lone escape byte becomes the "esc" key after 50 ms without more input;
//   a bracketed paste whose end does not come ends after a second without a
//   byte (the key decoder's time-outs).
// - The question asked while the runtime is suspended reads standard input,
//   also when keys come from /dev/tty, so `echo y | plyfold` answers it.
// - Only one terminal is open at a time in a process (signal handlers are
//   process-wide); a second open() fails.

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
