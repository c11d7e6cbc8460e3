#include "runtime/detached_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace tui {
namespace {

using namespace std::chrono_literals;

// Threads started one after another, each ending at once, while another thread waits on a
// timer as the runtime's paint timer does: each one must run its own body. (With MinGW's
// detached std::thread this crashed or lost bodies within a few thousand starts.)
TEST(DetachedThreadTest, EveryThreadRunsItsOwnBody) {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread timer([&] {
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, 16ms, [&] { return stop; })) {
    }
  });

  int started = 0;
  for (int i = 0; i < 3000; ++i) {
    auto ran = std::make_shared<std::promise<int>>();
    std::future<int> result = ran->get_future();
    startDetachedThread([ran, i] { ran->set_value(i); });
    // A body that never runs fails the test here instead of hanging it; the bound is far
    // beyond any start-up, however busy the machine.
    if (result.wait_for(60s) != std::future_status::ready) break;
    ASSERT_EQ(result.get(), i);
    ++started;
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  wake.notify_all();
  timer.join();
  EXPECT_EQ(started, 3000);
}

}  // namespace
}  // namespace tui
