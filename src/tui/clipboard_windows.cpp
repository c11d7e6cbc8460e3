// The clipboard on Windows: the Unicode text format, read under the
// clipboard's own lock, which another program may hold for a moment.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/system_error.h"
#include "tui/clipboard.h"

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

// Another program may have the clipboard open; try again every millisecond
// for up to one second.
bool openClipboardPatiently(const std::function<std::chrono::steady_clock::time_point()>& now) {
  const auto deadline = now() + std::chrono::seconds(1);
  while (true) {
    if (OpenClipboard(nullptr)) return true;
    if (now() >= deadline) return false;
    Sleep(1);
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
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) {
    return failure("the clipboard holds no text");
  }
  if (!openClipboardPatiently(now)) return failure(lastError("cannot open the clipboard"));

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
