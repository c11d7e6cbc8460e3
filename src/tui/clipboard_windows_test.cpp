// The Windows clipboard read, against the real clipboard (these tests replace what it holds).

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tui/clipboard.h"
#include "tui/textfield.h"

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

// Another program holding the clipboard open: the read waits for it, for up to a second.
TEST(WindowsClipboardTest, WaitsUpToASecondForTheClipboard) {
  ClipboardWriter clipboard;
  ASSERT_TRUE(clipboard.put(std::u16string(u"held\0", 5)));

  const auto holdFor = [](std::chrono::milliseconds time) {
    return std::thread([time] {
      // Opened for a window, as a program does: with none, Wine lets other threads in.
      HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    nullptr, nullptr);
      if (OpenClipboard(window)) {
        std::this_thread::sleep_for(time);
        CloseClipboard();
      }
      if (window != nullptr) DestroyWindow(window);
    });
  };
  {
    std::thread holder = holdFor(std::chrono::milliseconds(300));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const PasteMsg result = systemClipboard()();
    holder.join();
    EXPECT_FALSE(result.error.has_value()) << result.error.value_or("");
    EXPECT_EQ(result.text, "held");
  }
  {
    std::thread holder = holdFor(std::chrono::milliseconds(1800));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    const PasteMsg result = systemClipboard()();
    const auto waited = std::chrono::steady_clock::now() - start;
    holder.join();
    EXPECT_TRUE(result.error.has_value());
    EXPECT_GE(waited, std::chrono::milliseconds(900));
  }
}

}  // namespace
}  // namespace tui
