#pragma once

// How a run on the Windows console answers the system's control events and gives the console
// back, kept apart from the system calls so that tests drive it with a fake console.
//
// The system calls the control handler on a thread of its own. Ctrl+C and Ctrl+Break ask the
// run to quit. After a close, log-off or shut-down event the system ends the process as soon as
// the handler returns (or a few seconds later), so the handler gives the console back at once
// (modes restored, cursor shown), then asks the run to quit and holds the process until the run
// has ended or the grace time is over.
//
// Removing the handler waits for a handler that is still running, so the end of a run restores
// the modes, then tells a waiting handler that the run has ended, and only after that removes
// the handler; the other way round, the removal and the handler would wait for each other until
// the grace time ran out.
//
// While the loop is inside one call of the program (a long job) events wait for it like keys;
// a second interrupt meanwhile (Ctrl+C as an event or as a key, Ctrl+Break, a close, log-off or
// shut-down) gives the console back and ends the process at once, as the system's default
// handler would have ended it.
//
// The handler is installed before the console's modes change, and until the run ends a crash
// (std::terminate, an unhandled exception) gives the console back once as well.

#include <atomic>
#include <string_view>

namespace tui {

// Written when the console is given back without the run's own ending: a fresh line,
// bracketed paste off, the cursor visible.
inline constexpr std::string_view kConsoleGiveBackSequence = "\r\n\x1b[?2004l\x1b[?25h";

enum class ConsoleControlEvent { kCtrlC, kCtrlBreak, kClose, kLogOff, kShutDown, kOther };

// The system's side of the console, as the control logic uses it.
class ConsoleSystem {
 public:
  virtual ~ConsoleSystem() = default;
  // The control handler, and the hooks that give the console back on a crash.
  virtual void installHandlers() = 0;
  // Returns once no control handler is running any more, as the system's removal does.
  virtual void removeHandlers() = 0;
  // Sets the modes saved before the run changed them, if it did; callable from any thread.
  virtual void restoreModes() = 0;
  // Writes kConsoleGiveBackSequence.
  virtual void showCursor() = 0;
  // Makes the run end as on "esc", waking the key reader.
  virtual void requestQuit() = 0;
  // Waits until signalRunEnded(), or at most the grace time the system allows.
  virtual void waitForRunEnd() = 0;
  virtual void signalRunEnded() = 0;
  // Ends the process with the status of one that an interrupt ended (STATUS_CONTROL_C_EXIT).
  virtual void endInterrupted() = 0;
};

class ConsoleControl {
 public:
  explicit ConsoleControl(ConsoleSystem& system) : system_(system) {}

  // First thing of a run, before any mode changes: installs the handlers and arms the
  // give-back on a crash.
  void begin();
  // The control handler: whether the event was taken.
  bool onEvent(ConsoleControlEvent event);
  // From std::terminate or an unhandled-exception filter: gives the console back, once.
  void onCrash();
  // From the loop, around each call of the program: the interrupts are counted while busy.
  void setLoopBusy(bool busy);
  // From the key reader: the interrupt key (ctrl+c) was read.
  void onInterruptKey();
  // Last thing of a run (also after a failed start): modes, the run's end, then the handlers.
  void end();

 private:
  void giveBack();
  // One more interrupt: the second while the loop is busy ends the process.
  void countInterrupt();

  ConsoleSystem& system_;
  std::atomic<bool> giveBackPending_{false};
  std::atomic<bool> loopBusy_{false};
  std::atomic<int> interruptsWhileBusy_{0};
};

}  // namespace tui
