/*
 * Turns control events, interrupt keys and crashes into ordered calls on ConsoleSystem, keeping
 * its state in atomics because the handler thread and the run use it at the same time.
 */
#include "terminal/console_control.h"

namespace tui {

void ConsoleControl::begin() {
  giveBackPending_.store(true);
  system_.installHandlers();
}

bool ConsoleControl::onEvent(ConsoleControlEvent event) {
  switch (event) {
    case ConsoleControlEvent::kCtrlC:
    case ConsoleControlEvent::kCtrlBreak:
      countInterrupt();
      system_.requestQuit();
      return true;
    case ConsoleControlEvent::kClose:
    case ConsoleControlEvent::kLogOff:
    case ConsoleControlEvent::kShutDown:
      countInterrupt();
      giveBack();
      system_.requestQuit();
      system_.waitForRunEnd();
      return true;
    case ConsoleControlEvent::kOther:
      break;
  }
  return false;
}

void ConsoleControl::onCrash() { giveBack(); }

void ConsoleControl::setLoopBusy(bool busy) {
  if (busy) interruptsWhileBusy_.store(0);
  loopBusy_.store(busy);
}

void ConsoleControl::onInterruptKey() { countInterrupt(); }

void ConsoleControl::countInterrupt() {
  // fetch_add returns the count before adding: the first interrupt sees 0 and returns, the second
  // sees 1 and goes on. While the loop is idle nothing is counted.
  if (!loopBusy_.load() || interruptsWhileBusy_.fetch_add(1) < 1) return;
  giveBack();
  system_.endInterrupted();
}

void ConsoleControl::end() {
  giveBackPending_.store(false);
  system_.restoreModes();
  system_.signalRunEnded();
  system_.removeHandlers();
}

void ConsoleControl::giveBack() {
  // The exchange lets just one caller through when a crash and a close event race.
  if (!giveBackPending_.exchange(false)) return;
  system_.restoreModes();
  system_.showCursor();
}

}  // namespace tui
