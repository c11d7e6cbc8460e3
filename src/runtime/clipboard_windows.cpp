// The clipboard on Windows: the Unicode text format, read under the
// clipboard's own lock, which another program may hold for a moment.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/system_error.h"
#include "runtime/clipboard.h"

namespace tui {

namespace {

PasteMsg failure(std::string text) { return PasteMsg{"", std::move(text)}; }

// The system's sentence without its final full stop, as the clipboard's messages end.
std::string systemMessage(DWORD code) {
  std::string text = plyfold::systemErrorText(code);
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string lastError(const char* what) {
  return std::string(what) + ": " + systemMessage(GetLastError());
}

// Sleep(1) lasts until the system's next clock tick, every 15.6 ms unless some program has asked
// for finer ticks, so a try would cost some 16 times the millisecond meant. A waitable timer of
// high resolution (Windows 10 1803 and later) waits the millisecond itself; where the system has
// none, an ordinary timer waits with the system's timer period set to 1 ms while the retries last.
class RetryTimer {
 public:
  RetryTimer() = default;
  RetryTimer(const RetryTimer&) = delete;
  RetryTimer& operator=(const RetryTimer&) = delete;
  ~RetryTimer() {
    if (endPeriod_ != nullptr) endPeriod_(1);
    if (winmm_ != nullptr) FreeLibrary(winmm_);
    if (timer_ != nullptr) CloseHandle(timer_);
  }

  // Made at the first wait, so that a read that gets the clipboard at once changes nothing.
  void wait(std::chrono::microseconds duration) {
    LARGE_INTEGER due;
    due.QuadPart = -10 * duration.count();  // negative: relative, in units of 100 ns
    if ((timer_ != nullptr || create()) &&
        SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
      WaitForSingleObject(timer_, INFINITE);
      return;
    }
    Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(duration).count()));
  }

 private:
  using PeriodFunction = UINT(WINAPI*)(UINT);

  bool create() {
    constexpr DWORD kHighResolution = 0x2;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, kHighResolution, TIMER_ALL_ACCESS);
    if (timer_ != nullptr) return true;
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    if (timer_ == nullptr) return false;
    setFinePeriod();
    return true;
  }

  // timeBeginPeriod is winmm's, which nothing else here needs: loaded for the fallback only, and
  // from the system's own folder.
  void setFinePeriod() {
    winmm_ = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (winmm_ == nullptr) return;
    const PeriodFunction begin = periodFunction("timeBeginPeriod");
    const PeriodFunction end = periodFunction("timeEndPeriod");
    if (begin != nullptr && end != nullptr && begin(1) == 0) endPeriod_ = end;  // TIMERR_NOERROR
  }

  PeriodFunction periodFunction(const char* name) const {
    const FARPROC proc = GetProcAddress(winmm_, name);
    PeriodFunction function = nullptr;
    static_assert(sizeof(function) == sizeof(proc));
    if (proc != nullptr) std::memcpy(&function, &proc, sizeof(function));
    return function;
  }

  HANDLE timer_ = nullptr;
  HMODULE winmm_ = nullptr;
  PeriodFunction endPeriod_ = nullptr;
};

// Another program may have the clipboard open; try again every millisecond
// for up to one second.
bool openClipboardPatiently(const std::function<std::chrono::steady_clock::time_point()>& now,
                            const ClipboardRetryWait& wait) {
  const auto deadline = now() + std::chrono::seconds(1);
  while (true) {
    if (OpenClipboard(nullptr)) return true;
    if (now() >= deadline) return false;
    wait(std::chrono::milliseconds(1));
  }
}

// Reads the locked text up to the first NUL, at most kClipboardTextLimit
// units, and never beyond the memory block (a block without a NUL must not be
// read past its end).
std::string readLockedText(HANDLE data, const wchar_t* text) {
  const SIZE_T blockUnits = GlobalSize(data) / sizeof(wchar_t);
  const std::size_t limit = std::min<std::size_t>(blockUnits, kClipboardTextLimit);
  std::size_t length = 0;
  while (length < limit && text[length] != L'\0') ++length;
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  std::u16string units(reinterpret_cast<const char16_t*>(text), length);
  return clipboardTextToUtf8(units);
}

}  // namespace

PasteMsg readWindowsClipboard(const std::function<std::chrono::steady_clock::time_point()>& now) {
  RetryTimer timer;
  return readWindowsClipboard(now,
                              [&timer](std::chrono::microseconds pause) { timer.wait(pause); });
}

PasteMsg readWindowsClipboard(const std::function<std::chrono::steady_clock::time_point()>& now,
                              const ClipboardRetryWait& wait) {
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) {
    return failure("the clipboard holds no text");
  }
  if (!openClipboardPatiently(now, wait)) return failure(lastError("cannot open the clipboard"));

  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data == nullptr) {
    std::string error = lastError("cannot get the clipboard's text");
    CloseClipboard();
    return failure(std::move(error));
  }
  const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
  if (text == nullptr) {
    std::string error = lastError("cannot lock the clipboard's text");
    CloseClipboard();
    return failure(std::move(error));
  }
  std::string utf8 = readLockedText(data, text);
  GlobalUnlock(data);
  if (!CloseClipboard()) return failure(lastError("cannot close the clipboard"));
  return PasteMsg{std::move(utf8), std::nullopt};
}

ClipboardReader systemClipboard() {
  return [] { return readWindowsClipboard(std::chrono::steady_clock::now); };
}

}  // namespace tui
