#pragma once

// One blink period of a text field's cursor: a wait that a newer period can
// cut short, shared by the field's copies and the thread that waits on it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "terminal/message.h"

namespace tui {

// How long the cursor stays in one phase while its field has focus.
inline constexpr std::chrono::milliseconds kBlinkPeriodLength{530};

class BlinkPeriod {
 public:
  // Waits up to `length`; true when it ran out, false when cancelled first.
  bool wait(std::chrono::milliseconds length);
  // Ends the wait at once (also one that has not begun yet).
  void cancel();
  bool canceled() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wakeUp_;
  bool canceled_ = false;
};

// Waits out one period of `length`: true when it ran out, false when the
// period was cancelled first. Fields wait on the steady clock; tests give them
// a timer that answers at once or waits only for the cancel, so no verdict
// depends on how fast the machine is.
using BlinkTimer = std::function<bool(BlinkPeriod& period, std::chrono::milliseconds length)>;
BlinkTimer steadyBlinkTimer();

// The command of one period: waits `length` with `timer`, then yields
// BlinkMsg{tag}, or BlinkCanceledMsg as soon as the period is cancelled.
Cmd blinkCommand(std::shared_ptr<BlinkPeriod> period, int tag,
                 BlinkTimer timer = steadyBlinkTimer(),
                 std::chrono::milliseconds length = kBlinkPeriodLength);

}  // namespace tui
