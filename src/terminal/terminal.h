#pragma once

// The terminal a run draws on and reads keys from: the interface the runtime's
// message loop uses, so tests can drive the loop with a fake, and the system
// terminal of this platform (terminal_posix.cpp, terminal_windows.cpp).

#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "terminal/message.h"

namespace tui {

// Written by the POSIX terminal on a crash after the saved mode is back: a fresh line,
// bracketed paste and mouse reporting off, the cursor visible (the modes a run's end turns
// off, checked in runtime.h).
inline constexpr std::string_view kCrashSequence =
    "\r\n\x1b[?2004l\x1b[?25h\x1b[?1002l\x1b[?1003l\x1b[?1006l";

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Takes the terminal for one run: finds the device that keys come from,
  // saves its modes, switches it to raw key-by-key reading and starts turning
  // interrupt, terminate, hang-up and resize events into messages. On failure
  // nothing has been changed.
  virtual plyfold::Error open() = 0;
  // Gives back everything open() took: the saved modes and the previous
  // signal handling. Safe to call more than once; failures are ignored
  // because the terminal may already be gone.
  virtual void close() = 0;

  // Writes bytes to the screen as they are. An error (the output was closed,
  // a pipe whose reader has gone) ends the run.
  virtual plyfold::Error write(std::string_view bytes) = 0;

  // Sets `size` to the window size in cells, or to nullopt when the output is
  // not a terminal. An error when the output is a terminal whose size cannot
  // be read: the run ends with it.
  virtual plyfold::Error windowSize(std::optional<WindowSizeMsg>& size) = 0;

  // Waits until something arrives and appends it to `messages`: key and mouse
  // messages, a WindowSizeMsg after a resize, a QuitMsg after an interrupt,
  // terminate or hang-up. May return with nothing added (after interruptRead(),
  // a job control event, or a short pause that completed a lone escape key). An
  // error ends the run; so does a size that cannot be read after a resize.
  virtual plyfold::Error read(std::vector<Msg>& messages) = 0;
  // Makes a read() that is waiting, or the next one, return promptly. Safe
  // from any thread.
  virtual void interruptRead() = 0;

  // Hands the terminal back in its ordinary line mode, for a question asked
  // while the runtime is suspended, and takes it again afterwards.
  virtual plyfold::Error leaveRawMode() = 0;
  virtual plyfold::Error enterRawMode() = 0;
  // Streams for that question: the input reads standard input, whatever keys
  // are read from, one byte per system call (so nothing past the answer is
  // consumed), and ends early when an interrupt or terminate event comes; the
  // output writes to the screen.
  virtual std::istream& lineInput() = 0;
  virtual std::ostream& lineOutput() = 0;
  // Job control, where the system has it. takeJobControl() says what came since its last call
  // (read() returns when something does): a stop signal, or a continue of the stopped process.
  // stopProcess() gives back the saved modes and stops
  // the process as a stop signal would; it returns once the process is continued. retake()
  // sets raw mode again when the terminal was given back or its modes were changed meanwhile
  // (a shell takes the terminal when a job stops), and says whether it did.
  struct JobControl {
    bool stopAsked = false;
    bool continued = false;
  };
  virtual JobControl takeJobControl() { return {}; }
  virtual void stopProcess() {}
  virtual plyfold::Error retake(bool& retaken) {
    retaken = false;
    return std::nullopt;
  }

  // Between setLoopBusy(true) and setLoopBusy(false) the loop is inside one call of the
  // program (a long job), and keys and signals wait for it. The first interrupt meanwhile (the
  // interrupt key, an interrupt, terminate or hang-up signal; on Windows Ctrl+C, Ctrl+Break or
  // a close) waits like any other; a second one gives the terminal back and ends the process
  // at once, as that interrupt ends a program that does not handle it.
  virtual void setLoopBusy(bool) {}

  // True when that input is the device keys are read from.
  virtual bool questionReadsKeyDevice() = 0;
  // Keys read ahead of the question as the text they type in a line: the
  // question's input gives it first, echoed as line mode would, then reads
  // on. What the question leaves of it is dropped by enterRawMode().
  virtual void setTypedAhead(std::string text) = 0;
};

// The terminal of this process: standard input/output and the console or
// controlling terminal behind them.
std::shared_ptr<Terminal> systemTerminal();

}  // namespace tui
