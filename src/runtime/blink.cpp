/*
 * Provides a blink delay that can be cut short: the command runs its timer on a shared BlinkPeriod
 * and reports its tag, or a cancellation.
 */
#include "runtime/blink.h"

#include <utility>

namespace tui {

bool BlinkPeriod::wait(std::chrono::milliseconds length) {
  std::unique_lock lock(mutex_);
  // The predicate filters spurious wakeups and returns at once when cancel came first; true means
  // the whole length passed uncanceled.
  return !wakeUp_.wait_for(lock, length, [this] { return canceled_; });
}

void BlinkPeriod::cancel() {
  {
    std::lock_guard lock(mutex_);
    canceled_ = true;
  }
  wakeUp_.notify_all();
}

bool BlinkPeriod::canceled() const {
  std::lock_guard lock(mutex_);
  return canceled_;
}

BlinkTimer steadyBlinkTimer() {
  return [](BlinkPeriod& period, std::chrono::milliseconds length) { return period.wait(length); };
}

Cmd blinkCommand(std::shared_ptr<BlinkPeriod> period, int tag, BlinkTimer timer,
                 std::chrono::milliseconds length) {
  return [period = std::move(period), tag, timer = std::move(timer), length]() -> Msg {
    if (!timer(*period, length)) return BlinkCanceledMsg{};
    return BlinkMsg{tag};
  };
}

}  // namespace tui
