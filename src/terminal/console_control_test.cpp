#include "terminal/console_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tui {
namespace {

using Event = ConsoleControlEvent;

// Only turns a hang into a failure; every wait below ends as soon as its event comes.
constexpr auto kHangBound = std::chrono::seconds(20);

// A console and its control-event source as the system behaves: an event runs the installed
// handler on a thread of its own, removing the handler waits until no handler is running, and
// a handler waiting for the run's end gives up after the grace time (here the hang bound).
// Every call is written to one log, in order.
class FakeConsole final : public ConsoleSystem {
 public:
  ~FakeConsole() override {
    if (handlerThread_.joinable()) handlerThread_.join();
  }

  void deliver(ConsoleControl& control, Event event) {
    std::lock_guard lock(mutex_);
    ASSERT_TRUE(installed_) << "an event came with no handler installed";
    handlerRunning_ = true;
    handlerThread_ = std::thread([this, &control, event] {
      const bool taken = control.onEvent(event);
      std::lock_guard handlerLock(mutex_);
      log_.push_back(taken ? "handler returned" : "handler passed the event on");
      handlerRunning_ = false;
      changed_.notify_all();
    });
  }

  bool waitForQuitRequest() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangBound, [&] { return quitRequested_; });
  }

  void waitForHandler() {
    if (handlerThread_.joinable()) handlerThread_.join();
  }

  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  void installHandlers() override {
    std::lock_guard lock(mutex_);
    installed_ = true;
    log_.push_back("install handler");
  }
  void removeHandlers() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !handlerRunning_; });
    installed_ = false;
    log_.push_back("remove handler");
  }
  void restoreModes() override { record("restore modes"); }
  void showCursor() override { record("show cursor"); }
  void requestQuit() override {
    std::lock_guard lock(mutex_);
    quitRequested_ = true;
    log_.push_back("request quit");
    changed_.notify_all();
  }
  void waitForRunEnd() override {
    std::unique_lock lock(mutex_);
    const bool ended = changed_.wait_for(lock, kHangBound, [&] { return runEnded_; });
    log_.push_back(ended ? "run end seen" : "grace time over");
  }
  // The process is gone: a close handler waits no more.
  void endInterrupted() override {
    std::lock_guard lock(mutex_);
    runEnded_ = true;
    log_.push_back("end interrupted");
    changed_.notify_all();
  }
  void signalRunEnded() override {
    std::lock_guard lock(mutex_);
    runEnded_ = true;
    log_.push_back("signal run end");
    changed_.notify_all();
  }

 private:
  void record(const char* call) {
    std::lock_guard lock(mutex_);
    log_.push_back(call);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  std::thread handlerThread_;
  bool installed_ = false;
  bool handlerRunning_ = false;
  bool quitRequested_ = false;
  bool runEnded_ = false;
};

// A close, log-off or shut-down event while the run is on: the console is given back before
// anything else, and the run's end lets the waiting handler go before it removes the handler,
// so neither waits for the other.
TEST(ConsoleControlTest, EndingEventsGiveTheConsoleBackAndReleaseTheHandlerBeforeRemovingIt) {
  for (Event event : {Event::kClose, Event::kLogOff, Event::kShutDown}) {
    SCOPED_TRACE(static_cast<int>(event));
    FakeConsole console;
    ConsoleControl control(console);
    control.begin();
    console.deliver(control, event);
    ASSERT_TRUE(console.waitForQuitRequest());
    control.end();  // the run, having quit
    console.waitForHandler();
    EXPECT_EQ(console.log(),
              (std::vector<std::string>{"install handler", "restore modes", "show cursor",
                                        "request quit", "restore modes", "signal run end",
                                        "run end seen", "handler returned", "remove handler"}));
  }
}

TEST(ConsoleControlTest, InterruptsOnlyAskTheRunToQuit) {
  for (Event event : {Event::kCtrlC, Event::kCtrlBreak}) {
    SCOPED_TRACE(static_cast<int>(event));
    FakeConsole console;
    ConsoleControl control(console);
    control.begin();
    console.deliver(control, event);
    console.waitForHandler();
    control.end();
    EXPECT_EQ(console.log(),
              (std::vector<std::string>{"install handler", "request quit", "handler returned",
                                        "restore modes", "signal run end", "remove handler"}));
  }
}

// While the loop is busy (a job that does not return), the second interrupt, as an event or as
// the ctrl+c key, gives the console back and ends the process; the first only asks the run to
// quit, and each call of the program counts from nothing.
TEST(ConsoleControlTest, SecondInterruptWhileTheLoopIsBusyEndsTheProcess) {
  const std::vector<std::string> afterOneQuit = {"install handler",  "request quit",
                                                 "handler returned", "restore modes",
                                                 "show cursor",      "end interrupted"};
  struct Case {
    const char* title;
    std::vector<std::string> steps;  // "c", "b", "x": Ctrl+C, Ctrl+Break, close; "k": the key
    std::vector<std::string> until;  // the log up to the end; empty: the process is not ended
  };
  const Case cases[] = {
      {.title = "ctrl+c twice", .steps = {"busy", "c", "c"}, .until = afterOneQuit},
      {.title = "ctrl+break, then the key", .steps = {"busy", "b", "k"}, .until = afterOneQuit},
      {.title = "the key, then a close",
       .steps = {"busy", "k", "x"},
       .until = {"install handler", "restore modes", "show cursor", "end interrupted"}},
      {.title = "not busy", .steps = {"c", "k", "b"}, .until = {}},
      {.title = "one in each of two calls",
       .steps = {"busy", "c", "idle", "busy", "k"},
       .until = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    FakeConsole console;
    ConsoleControl control(console);
    control.begin();
    for (const std::string& step : c.steps) {
      if (step == "busy" || step == "idle") {
        control.setLoopBusy(step == "busy");
      } else if (step == "k") {
        control.onInterruptKey();
      } else {
        console.deliver(control, step == "c"   ? Event::kCtrlC
                                 : step == "b" ? Event::kCtrlBreak
                                               : Event::kClose);
        console.waitForHandler();
      }
    }
    const std::vector<std::string> log = console.log();
    const auto end = std::find(log.begin(), log.end(), "end interrupted");
    if (c.until.empty()) {
      EXPECT_EQ(end, log.end());
    } else {
      EXPECT_EQ(std::vector<std::string>(log.begin(), std::min(log.end(), end + 1)), c.until);
    }
  }
}

TEST(ConsoleControlTest, OtherEventsArePassedOn) {
  FakeConsole console;
  ConsoleControl control(console);
  control.begin();
  console.deliver(control, Event::kOther);
  console.waitForHandler();
  EXPECT_EQ(console.log(),
            (std::vector<std::string>{"install handler", "handler passed the event on"}));
}

// A crash gives the console back once while the run holds it, and not after the run ended.
TEST(ConsoleControlTest, CrashGivesTheConsoleBackOnceDuringTheRun) {
  FakeConsole console;
  ConsoleControl control(console);
  control.onCrash();  // before the run: the console is the user's own
  control.begin();
  control.onCrash();
  control.onCrash();
  control.end();
  control.onCrash();
  EXPECT_EQ(console.log(),
            (std::vector<std::string>{"install handler", "restore modes", "show cursor",
                                      "restore modes", "signal run end", "remove handler"}));
}

}  // namespace
}  // namespace tui
