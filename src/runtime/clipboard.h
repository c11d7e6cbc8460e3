#pragma once

// Reading the system clipboard's text for the text field's paste: the Windows
// clipboard, or on Linux/macOS the first clipboard tool available on PATH.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/message.h"

namespace tui {

// The most text a paste takes from the clipboard: 2^20 UTF-16 code units on
// Windows, 2^20 bytes of tool output elsewhere.
inline constexpr std::size_t kClipboardTextLimit = std::size_t{1} << 20;

// Reads the system clipboard's text; runs on a command's own thread.
using ClipboardReader = std::function<PasteMsg()>;

// The default reader: the platform's clipboard.
ClipboardReader systemClipboard();

// UTF-16 code units to UTF-8, stopping at the first NUL or after `maxUnits`
// units; an unpaired surrogate becomes U+FFFD (which insertion later drops).
std::string clipboardTextToUtf8(std::u16string_view units,
                                std::size_t maxUnits = kClipboardTextLimit);

// Cuts UTF-8 text to at most `maxBytes` bytes without splitting a character.
std::string truncateUtf8(std::string text, std::size_t maxBytes);

#if defined(_WIN32)
// Reads the clipboard's text. Another program may hold the clipboard open for a moment: the
// read tries again every millisecond until `now` says a second has passed since it began.
PasteMsg readWindowsClipboard(const std::function<std::chrono::steady_clock::time_point()>& now);
// The same, with the pause between tries given (tests pass their own; the form above waits on
// a timer of the system's).
using ClipboardRetryWait = std::function<void(std::chrono::microseconds)>;
PasteMsg readWindowsClipboard(const std::function<std::chrono::steady_clock::time_point()>& now,
                              const ClipboardRetryWait& wait);
#endif

#if !defined(_WIN32)
// Off Windows the clipboard is read by running a clipboard tool (no shell is
// involved): its standard input is /dev/null, its standard error is discarded
// and its standard output is the text. The tools are tried in the order
// wl-paste (Wayland sessions only), xclip, xsel (X11 sessions only), pbpaste
// (macOS); the first one found on PATH is run, and its failure is the paste's
// failure (no fallback to the next tool, so a paste never takes more than one
// time limit).
struct ClipboardTool {
  std::string program;  // a file name looked up on PATH, or a path with a '/'
  std::vector<std::string> args;
};

struct ClipboardToolOptions {
  std::vector<ClipboardTool> tools;            // in order of preference
  std::string searchPath;                      // PATH-style list; empty entries are skipped
  std::chrono::milliseconds timeLimit{2000};   // for the whole read; the tool is then killed
  std::size_t maxBytes = kClipboardTextLimit;  // output beyond this is read and dropped
  // The clock the time limit is counted on; tests give one of their own.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The tools worth trying for a session with these environment variables
// (`getEnv` returns nullptr for an unset variable).
std::vector<ClipboardTool> clipboardToolsFor(const std::function<const char*(const char*)>& getEnv);

// Runs the first tool found and returns its output, or a failure when no tool
// is found, the tool cannot be started, exits with a non-zero status or is
// killed, or the time limit passes. Blocks for at most about the time limit.
PasteMsg readClipboardWithTools(const ClipboardToolOptions& options);
#endif

}  // namespace tui
