// The Windows clipboard read, against the real clipboard (these tests replace what it holds).

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/clipboard.h"

namespace tui {

namespace {

// Clipboard data can only be set while a window owns the clipboard: a message-only window.
class ClipboardWriter {
 public:
  ClipboardWriter()
      : window_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                nullptr)) {}
  ~ClipboardWriter() {
    if (window_ != nullptr) DestroyWindow(window_);
  }

  // Puts exactly these UTF-16 units (NULs included, none added) on the clipboard as its only
  // content; an empty `units` with `asText` false leaves it empty.
  ::testing::AssertionResult put(const std::u16string& units, bool asText = true) {
    if (window_ == nullptr) return ::testing::AssertionFailure() << "no window";
    if (!OpenClipboard(window_)) return ::testing::AssertionFailure() << "OpenClipboard failed";
    EmptyClipboard();
    bool ok = true;
    if (asText) {
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, units.size() * sizeof(char16_t));
      ok = block != nullptr;
      if (ok) {
        std::memcpy(GlobalLock(block), units.data(), units.size() * sizeof(char16_t));
        GlobalUnlock(block);
        ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
        if (!ok) GlobalFree(block);
      }
    }
    CloseClipboard();
    if (!ok) return ::testing::AssertionFailure() << "SetClipboardData failed";
    return ::testing::AssertionSuccess();
  }

 private:
  HWND window_;
};

TEST(WindowsClipboardTest, ReadsUnicodeTextUpToTheFirstNulAndWithinTheLimit) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string text;
  };
  const std::u16string longText(kClipboardTextLimit + 10, u'x');
  const Case cases[] = {
      {"plain", std::u16string(u"a\tb\r\nc\0", 7), "a\tb\r\nc"},
      {"characters beyond the BMP", std::u16string(u"\U0001F600\u00e9\0", 4),
       "\xf0\x9f\x98\x80\xc3\xa9"},
      {"unpaired surrogates", std::u16string{u'h', char16_t(0xD800), u'x', char16_t(0xDC00), 0},
       "h\xef\xbf\xbdx\xef\xbf\xbd"},
      {"stops at the first NUL", std::u16string(u"ab\0cd\0", 6), "ab"},
      {"at most 2^20 units", longText, std::string(kClipboardTextLimit, 'x')},
  };
  ClipboardWriter clipboard;
  for (const Case& c : cases) {
    ASSERT_TRUE(clipboard.put(c.units)) << c.name;
    const PasteMsg result = systemClipboard()();
    EXPECT_FALSE(result.error.has_value()) << c.name << ": " << result.error.value_or("");
    EXPECT_EQ(result.text, c.text) << c.name;
  }
}

TEST(WindowsClipboardTest, NoTextIsAFailure) {
  ClipboardWriter clipboard;
  ASSERT_TRUE(clipboard.put(u"", false));
  const PasteMsg result = systemClipboard()();
  EXPECT_TRUE(result.error.has_value());
  EXPECT_EQ(result.text, "");
}

// Another program holding the clipboard open, from a thread of its own, until released.
class ClipboardHolder {
 public:
  ClipboardHolder() {
    std::promise<bool> opened;
    openedResult_ = opened.get_future();
    thread_ = std::thread([this, opened = std::move(opened)]() mutable {
      // Opened for a window, as a program does: with none, Wine lets other threads in.
      HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    nullptr, nullptr);
      const bool open = OpenClipboard(window) != 0;
      opened.set_value(open);
      released_.get_future().wait();
      if (open) CloseClipboard();
      if (window != nullptr) DestroyWindow(window);
    });
  }
  ~ClipboardHolder() {
    release();
    thread_.join();
  }
  bool holds() { return openedResult_.get(); }
  void release() {
    if (!releasedOnce_) released_.set_value();
    releasedOnce_ = true;
  }

 private:
  std::promise<void> released_;
  bool releasedOnce_ = false;
  std::future<bool> openedResult_;
  std::thread thread_;
};

// A clock for the read that hands out the times of `script` in turn (the last one from then
// on), starting at a fixed point, and lets the test wait until it has been read.
class ScriptedClock {
 public:
  explicit ScriptedClock(std::vector<std::chrono::milliseconds> script)
      : script_(std::move(script)) {}
  std::function<std::chrono::steady_clock::time_point()> now() {
    return [this] {
      std::lock_guard lock(mutex_);
      readings_.push_back(script_[std::min(readings_.size(), script_.size() - 1)]);
      changed_.notify_all();
      return std::chrono::steady_clock::time_point() + std::chrono::hours(1) + readings_.back();
    };
  }
  bool waitForReadings(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return readings_.size() >= count; });
  }
  std::vector<std::chrono::milliseconds> readings() {
    std::lock_guard lock(mutex_);
    return readings_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::chrono::milliseconds> script_;
  std::vector<std::chrono::milliseconds> readings_;
};

// While no time passes on the read's clock, it keeps trying, and gets the text once the
// other program lets go.
TEST(WindowsClipboardTest, WaitsForAProgramThatHoldsTheClipboard) {
  ClipboardWriter clipboard;
  ASSERT_TRUE(clipboard.put(std::u16string(u"held\0", 5)));
  ClipboardHolder holder;
  ASSERT_TRUE(holder.holds());
  ScriptedClock clock({std::chrono::milliseconds(0)});
  auto read = std::async(std::launch::async, [&] { return readWindowsClipboard(clock.now()); });
  EXPECT_TRUE(clock.waitForReadings(3));  // the deadline, then two failed tries
  holder.release();
  const PasteMsg result = read.get();
  EXPECT_FALSE(result.error.has_value()) << result.error.value_or("");
  EXPECT_EQ(result.text, "held");
}

// Between two tries the read pauses once, for one millisecond, and only through the wait it is
// given (the system's timer in use), not for a tick of the system's clock by itself.
TEST(WindowsClipboardTest, PausesOneMillisecondThroughItsTimerBetweenTries) {
  ClipboardWriter clipboard;
  ASSERT_TRUE(clipboard.put(std::u16string(u"held\0", 5)));
  ClipboardHolder holder;
  ASSERT_TRUE(holder.holds());
  ScriptedClock clock({std::chrono::milliseconds(0)});
  std::vector<std::chrono::microseconds> pauses;
  auto read = std::async(std::launch::async, [&] {
    return readWindowsClipboard(clock.now(),
                                [&](std::chrono::microseconds pause) { pauses.push_back(pause); });
  });
  EXPECT_TRUE(clock.waitForReadings(4));  // the deadline, then three failed tries
  holder.release();
  const PasteMsg result = read.get();
  EXPECT_FALSE(result.error.has_value()) << result.error.value_or("");
  EXPECT_EQ(result.text, "held");
  // Each failed try reads the clock after the first reading, the deadline's, and then pauses.
  EXPECT_EQ(pauses.size(), clock.readings().size() - 1);
  for (const std::chrono::microseconds pause : pauses)
    EXPECT_EQ(pause, std::chrono::milliseconds(1));
}

// The read gives up at the first reading of its clock one second after it began: not at
// 999 ms, and not later.
TEST(WindowsClipboardTest, GivesUpOneSecondAfterItBegan) {
  ClipboardWriter clipboard;
  ASSERT_TRUE(clipboard.put(std::u16string(u"held\0", 5)));
  ClipboardHolder holder;
  ASSERT_TRUE(holder.holds());
  using std::chrono::milliseconds;
  ScriptedClock clock({milliseconds(0), milliseconds(999), milliseconds(1000), milliseconds(1001),
                       milliseconds(60000)});
  const PasteMsg result = readWindowsClipboard(clock.now());
  holder.release();
  EXPECT_TRUE(result.error.has_value());
  EXPECT_EQ(result.text, "");
  ASSERT_FALSE(clock.readings().empty());
  EXPECT_EQ(clock.readings().back(), milliseconds(1000));
}

}  // namespace
}  // namespace tui
