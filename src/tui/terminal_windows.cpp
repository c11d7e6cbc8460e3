// The terminal on the Windows console: keys as console input records, frames
// written to standard output with virtual-terminal processing, Ctrl+Break and
// close/log-off/shut-down events turned into the quit message.
//
// open(), in this order: the key device is standard input when it is a
// console, else the console's input device "CONIN$" (its open failure is the
// system's message); the input goes to raw mode (no line input, echo or Ctrl+C
// processing; a failure is the system's message), then virtual-terminal input
// and, when standard output is a console, virtual-terminal output processing
// are added, each mode read again first ("error getting console mode: ...",
// "error setting console mode: ..."); last the key reader sets the input mode
// to exactly 0x0098 (window and mouse input, extended flags: Ctrl+C arrives as
// a key and quick edit is off) and reads up to 16 input records at a time. A
// failure there reads "error creating console input reader: failed to prepare
// console input: get console mode: ..." (or "set console mode: ...").
//
// Keys read from "CONIN$" are read as input records too, the same way as from
// a standard input console, so every key has the same name in both cases.
// close() sets the modes of before open() again.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <streambuf>
#include <string>
#include <utility>

#include "tui/console_records.h"
#include "tui/terminal.h"

namespace tui {
namespace {

constexpr DWORD kReaderInputMode = ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT | ENABLE_EXTENDED_FLAGS;
constexpr DWORD kRecordsPerRead = 16;
// How long a close, log-off or shut-down event holds the process so the run
// can give the console back (the system allows about five seconds).
constexpr DWORD kCloseGraceMs = 4000;

// Set by the console control handler, which runs on a thread of the system's.
std::atomic<bool> quitRequested{false};
std::atomic<HANDLE> wakeEvent{nullptr};    // auto-reset: wakes the key reader
std::atomic<HANDLE> closedEvent{nullptr};  // manual-reset: set when the run gave the console back

std::string toUtf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

std::wstring toUtf16(std::string_view text) {
  if (text.empty()) return {};
  int length = static_cast<int>(text.size());
  int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), units);
  return out;
}

// The system's own text for an error code, without its line break.
std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer) text = toUtf8(buffer, static_cast<int>(length));
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

std::string lastError() { return systemMessage(GetLastError()); }

// Reads a console handle's mode again and sets it with `flag` added.
plyfold::Error addModeFlag(HANDLE console, DWORD flag) {
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return "error getting console mode: " + lastError();
  if (!SetConsoleMode(console, mode | flag)) return "error setting console mode: " + lastError();
  return std::nullopt;
}

std::string readerFailure(const std::string& cause) {
  return "error creating console input reader: failed to prepare console input: " + cause;
}

BOOL WINAPI onConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  quitRequested.store(true);
  if (HANDLE wake = wakeEvent.load()) SetEvent(wake);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // The process ends when this handler returns: give the run time to end.
    if (HANDLE closed = closedEvent.load()) WaitForSingleObject(closed, kCloseGraceMs);
  }
  return TRUE;
}

void writeTo(HANDLE output, bool console, std::string_view bytes) {
  if (console) {
    // The console takes UTF-16, whatever its code page.
    std::wstring text = toUtf16(bytes);
    const wchar_t* data = text.data();
    DWORD left = static_cast<DWORD>(text.size());
    while (left > 0) {
      DWORD written = 0;
      if (!WriteConsoleW(output, data, left, &written, nullptr) || written == 0) return;
      data += written;
      left -= written;
    }
    return;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

// Reads the console in line mode one byte per call, ending at a quit event.
class QuestionInput : public std::streambuf {
 public:
  void attach(HANDLE input) { input_ = input; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (quitRequested.load()) return traits_type::eof();
    DWORD read = 0;
    if (!ReadFile(input_, &byte_, 1, &read, nullptr) || read != 1 || quitRequested.load()) {
      return traits_type::eof();
    }
    setg(&byte_, &byte_, &byte_ + 1);
    return traits_type::to_int_type(byte_);
  }

 private:
  HANDLE input_ = nullptr;
  char byte_ = 0;
};

class QuestionOutput : public std::streambuf {
 public:
  void attach(HANDLE output, bool console) {
    output_ = output;
    console_ = console;
  }

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    writeTo(output_, console_, std::string_view(&c, 1));
    return ch;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    writeTo(output_, console_, std::string_view(text, static_cast<std::size_t>(count)));
    return count;
  }

 private:
  HANDLE output_ = nullptr;
  bool console_ = false;
};

class WindowsTerminal final : public Terminal {
 public:
  WindowsTerminal() : lineInput_(&questionInput_), lineOutput_(&questionOutput_) {}
  ~WindowsTerminal() override { close(); }

  plyfold::Error open() override {
    if (isOpen_) return std::nullopt;
    if (!wakeEvent.load()) wakeEvent.store(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!closedEvent.load()) closedEvent.store(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!wakeEvent.load() || !closedEvent.load()) return lastError();
    ResetEvent(closedEvent.load());
    quitRequested.store(false);

    output_ = GetStdHandle(STD_OUTPUT_HANDLE);
    outputIsConsole_ = output_ != nullptr && output_ != INVALID_HANDLE_VALUE &&
                       GetConsoleMode(output_, &savedOutputMode_);

    input_ = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input_ == nullptr || input_ == INVALID_HANDLE_VALUE || !GetConsoleMode(input_, &mode)) {
      input_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      if (input_ == INVALID_HANDLE_VALUE) {
        input_ = nullptr;
        return lastError();
      }
      ownsInput_ = true;
    }

    // Raw mode first; then virtual-terminal input and output, each read again
    // and set on its own, so a console without them says which step failed.
    if (!GetConsoleMode(input_, &savedInputMode_)) return failOpen(lastError());
    inputModeSaved_ = true;
    const DWORD raw = savedInputMode_ & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                            ENABLE_PROCESSED_INPUT);
    if (!SetConsoleMode(input_, raw)) return failOpen(lastError());
    if (outputIsConsole_ && !GetConsoleMode(output_, &savedOutputMode_)) {
      return failOpen(lastError());
    }
    if (plyfold::Error error = addModeFlag(input_, ENABLE_VIRTUAL_TERMINAL_INPUT)) {
      return failOpen(std::move(*error));
    }
    if (outputIsConsole_) {
      if (plyfold::Error error = addModeFlag(output_, ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        return failOpen(std::move(*error));
      }
    }

    // The key reader's own mode: exactly window-size, mouse and extended
    // flags, which also turns the console's quick-edit selection off.
    DWORD readerMode = 0;
    if (!GetConsoleMode(input_, &readerMode)) {
      return failOpen(readerFailure("get console mode: " + lastError()));
    }
    if (!SetConsoleMode(input_, kReaderInputMode)) {
      return failOpen(readerFailure("set console mode: " + lastError()));
    }
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    questionInput_.attach(input_);
    questionOutput_.attach(output_, outputIsConsole_);
    isOpen_ = true;
    return std::nullopt;
  }

  void close() override {
    if (!isOpen_) return;
    isOpen_ = false;
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    restoreModes();
    releaseInput();
    SetEvent(closedEvent.load());
  }

  void write(std::string_view bytes) override { writeTo(output_, outputIsConsole_, bytes); }

  std::optional<WindowSizeMsg> windowSize() override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!outputIsConsole_ || !GetConsoleScreenBufferInfo(output_, &info)) return std::nullopt;
    return WindowSizeMsg{info.srWindow.Right - info.srWindow.Left + 1,
                         info.srWindow.Bottom - info.srWindow.Top + 1};
  }

  plyfold::Error read(std::vector<Msg>& messages) override {
    HANDLE handles[2] = {wakeEvent.load(), input_};
    DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (quitRequested.exchange(false)) messages.emplace_back(QuitMsg{});
    if (which == WAIT_OBJECT_0) return std::nullopt;
    if (which != WAIT_OBJECT_0 + 1) return "reading console input events failed: " + lastError();
    DWORD available = 0;
    if (!GetNumberOfConsoleInputEvents(input_, &available)) {
      return "reading console input events failed: " + lastError();
    }
    if (available == 0) return std::nullopt;
    INPUT_RECORD records[kRecordsPerRead];
    DWORD count = 0;
    if (!ReadConsoleInputW(input_, records, kRecordsPerRead, &count)) {
      return "reading console input events failed: " + lastError();
    }
    std::vector<ConsoleRecord> converted;
    for (DWORD i = 0; i < count; ++i) {
      const INPUT_RECORD& record = records[i];
      switch (record.EventType) {
        case KEY_EVENT: {
          const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
          ConsoleKeyRecord out;
          out.keyDown = key.bKeyDown != FALSE;
          out.repeatCount = key.wRepeatCount;
          out.virtualKeyCode = key.wVirtualKeyCode;
          out.unicodeChar = static_cast<char16_t>(key.uChar.UnicodeChar);
          out.controlKeyState = static_cast<std::uint32_t>(key.dwControlKeyState);
          converted.emplace_back(out);
          break;
        }
        case MOUSE_EVENT: {
          const MOUSE_EVENT_RECORD& mouse = record.Event.MouseEvent;
          ConsoleMouseRecord out;
          out.x = mouse.dwMousePosition.X;
          out.y = mouse.dwMousePosition.Y;
          out.buttonState = static_cast<std::uint32_t>(mouse.dwButtonState);
          out.controlKeyState = static_cast<std::uint32_t>(mouse.dwControlKeyState);
          out.eventFlags = static_cast<std::uint32_t>(mouse.dwEventFlags);
          converted.emplace_back(out);
          break;
        }
        case WINDOW_BUFFER_SIZE_EVENT: {
          ConsoleBufferSizeRecord out;
          out.columns = record.Event.WindowBufferSizeEvent.dwSize.X;
          out.rows = record.Event.WindowBufferSizeEvent.dwSize.Y;
          converted.emplace_back(out);
          break;
        }
        default:
          break;  // focus and menu records change nothing
      }
    }
    for (auto& message : decoder_.decode(converted)) messages.push_back(std::move(message));
    return std::nullopt;
  }

  void interruptRead() override {
    if (HANDLE wake = wakeEvent.load()) SetEvent(wake);
  }

  plyfold::Error leaveRawMode() override {
    if (!SetConsoleMode(input_, savedInputMode_))
      return "error setting console mode: " + lastError();
    return std::nullopt;
  }

  plyfold::Error enterRawMode() override {
    if (!SetConsoleMode(input_, kReaderInputMode)) {
      return "error setting console mode: " + lastError();
    }
    return std::nullopt;
  }

  std::istream& lineInput() override { return lineInput_; }
  std::ostream& lineOutput() override { return lineOutput_; }

 private:
  plyfold::Error failOpen(std::string error) {
    restoreModes();
    releaseInput();
    return error;
  }

  void restoreModes() {
    if (input_ && inputModeSaved_) SetConsoleMode(input_, savedInputMode_);
    inputModeSaved_ = false;
    if (outputIsConsole_) SetConsoleMode(output_, savedOutputMode_);
  }

  void releaseInput() {
    if (ownsInput_ && input_) CloseHandle(input_);
    ownsInput_ = false;
    input_ = nullptr;
  }

  bool isOpen_ = false;
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  bool ownsInput_ = false;
  bool outputIsConsole_ = false;
  bool inputModeSaved_ = false;
  DWORD savedInputMode_ = 0;
  DWORD savedOutputMode_ = 0;
  ConsoleRecordDecoder decoder_;
  QuestionInput questionInput_;
  QuestionOutput questionOutput_;
  std::istream lineInput_;
  std::ostream lineOutput_;
};

}  // namespace

std::shared_ptr<Terminal> systemTerminal() { return std::make_shared<WindowsTerminal>(); }

}  // namespace tui
