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
// "error setting console mode: ..."). The key reader, as it starts (after the
// runtime has written its start sequence), sets the input mode to exactly
// 0x0098 (window and mouse input, extended flags: Ctrl+C arrives as a key and
// quick edit is off) and reads up to 16 input records at a time. A failure
// there reads "error creating console input reader: failed to prepare console
// input: get console mode: ..." (or "set console mode: ...").
//
// A resize record carries the screen buffer's size, which may be far larger
// than the window (9001 rows is common); the size message carries the
// window's visible columns and rows instead, read when the record came.
//
// Keys read from "CONIN$" are read as input records too, the same way as from
// a standard input console, so every key has the same name in both cases. The
// root question still reads standard input, wherever it comes from.
// close() sets the modes of before open() again, quick edit and insert mode
// included (see restoredInputMode).
//
// The console control handler is installed before the first mode changes, and
// with it a std::terminate handler and an unhandled-exception filter that give
// the console back on a crash; the order of giving back on a close event is
// console_control.h's.

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/one_byte_input.h"
#include "base/system_error.h"
#include "base/utf.h"
#include "terminal/console_control.h"
#include "terminal/console_records.h"
#include "terminal/question_output.h"
#include "terminal/terminal.h"

namespace tui {
namespace {

constexpr DWORD kReaderInputMode = ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT | ENABLE_EXTENDED_FLAGS;
constexpr DWORD kRecordsPerRead = 16;
// How long a close, log-off or shut-down event holds the process so the run
// can give the console back (the system allows about five seconds).
constexpr DWORD kCloseGraceMs = 4000;
// STATUS_CONTROL_C_EXIT: how the system's default handler ends a program on an interrupt.
constexpr UINT kInterruptedStatus = 0xC000013A;

// Handlers are process-wide, so what they reach is too. The console control
// handler runs on a thread of the system's.
std::atomic<bool> quitRequested{false};
std::atomic<HANDLE> wakeEvent{nullptr};    // auto-reset: wakes the key reader
std::atomic<HANDLE> closedEvent{nullptr};  // manual-reset: set when the run gave the console back
std::atomic<ConsoleControl*> activeControl{nullptr};  // the open terminal's, or none
std::terminate_handler previousTerminate = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER previousExceptionFilter = nullptr;

std::string systemMessage(DWORD code) { return plyfold::systemErrorText(code); }

std::string lastError() { return systemMessage(GetLastError()); }

// Reads a console handle's mode again and sets it with `flag` added.
plyfold::Error addModeFlag(HANDLE console, DWORD flag) {
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return "error getting console mode: " + lastError();
  if (!SetConsoleMode(console, mode | flag)) return "error setting console mode: " + lastError();
  return std::nullopt;
}

// The console window's visible columns and rows.
plyfold::Error readWindowSize(HANDLE output, WindowSizeMsg& size) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(output, &info)) return lastError();
  size = WindowSizeMsg{info.srWindow.Right - info.srWindow.Left + 1,
                       info.srWindow.Bottom - info.srWindow.Top + 1};
  return std::nullopt;
}

// The input mode to give back for the one saved before the run. Quick edit and insert mode
// are set only together with ENABLE_EXTENDED_FLAGS, and the console reports them only once a
// program has set them that way. The run's own mode sets the extended flags with both off; a
// saved mode without ENABLE_EXTENDED_FLAGS would leave them off after the run, so it gets them
// back as a console starts them, on.
DWORD restoredInputMode(DWORD saved) {
  if (saved & ENABLE_EXTENDED_FLAGS) return saved;
  return saved | ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE;
}

std::string readerFailure(const std::string& cause) {
  return "error creating console input reader: failed to prepare console input: " + cause;
}

ConsoleControlEvent controlEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      return ConsoleControlEvent::kCtrlC;
    case CTRL_BREAK_EVENT:
      return ConsoleControlEvent::kCtrlBreak;
    case CTRL_CLOSE_EVENT:
      return ConsoleControlEvent::kClose;
    case CTRL_LOGOFF_EVENT:
      return ConsoleControlEvent::kLogOff;
    case CTRL_SHUTDOWN_EVENT:
      return ConsoleControlEvent::kShutDown;
    default:
      return ConsoleControlEvent::kOther;
  }
}

BOOL WINAPI onConsoleControl(DWORD type) {
  ConsoleControl* control = activeControl.load();
  return control != nullptr && control->onEvent(controlEvent(type)) ? TRUE : FALSE;
}

[[noreturn]] void onTerminate() {
  if (ConsoleControl* control = activeControl.load()) control->onCrash();
  if (previousTerminate) previousTerminate();
  std::abort();
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* exception) {
  if (ConsoleControl* control = activeControl.load()) control->onCrash();
  if (previousExceptionFilter) return previousExceptionFilter(exception);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Writes all of `bytes`; the system's message when a write fails.
plyfold::Error writeTo(HANDLE output, bool console, std::string_view bytes) {
  if (console) {
    // The console takes UTF-16, whatever its code page.
    const std::u16string text = plyfold::utf8ToUtf16(bytes, plyfold::LoneSurrogates::kReplace);
    const auto* data = reinterpret_cast<const wchar_t*>(text.data());
    DWORD left = static_cast<DWORD>(text.size());
    while (left > 0) {
      DWORD written = 0;
      if (!WriteConsoleW(output, data, left, &written, nullptr)) return lastError();
      if (written == 0) return systemMessage(ERROR_WRITE_FAULT);
      data += written;
      left -= written;
    }
    return std::nullopt;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return lastError();
    }
    if (written == 0) return systemMessage(ERROR_WRITE_FAULT);
    bytes.remove_prefix(written);
  }
  return std::nullopt;
}

// Reads standard input (the console in line mode, a file or a pipe) one byte
// per call, ending at a quit event.
class QuestionInput : public plyfold::OneByteInput {
 public:
  void attach(HANDLE input) { input_ = input; }

  // Bytes typed ahead are echoed to `echo` unless it is null.
  void setTypedAhead(std::string text, HANDLE echo) {
    OneByteInput::setTypedAhead(std::move(text));
    echo_ = echo;
  }

 protected:
  void typedAheadGiven(char byte) override {
    if (echo_) writeTo(echo_, true, byte == '\n' ? "\r\n" : std::string_view(&byte, 1));
  }

  bool readByte(char& byte) override {
    if (quitRequested.load()) return false;
    DWORD read = 0;
    return ReadFile(input_, &byte, 1, &read, nullptr) && read == 1 && !quitRequested.load();
  }

 private:
  HANDLE input_ = nullptr;
  HANDLE echo_ = nullptr;
};

class QuestionOutput : public QuestionOutputBase {
 public:
  void attach(HANDLE output, bool console) {
    output_ = output;
    console_ = console;
  }

 protected:
  bool writeText(std::string_view text) override { return !writeTo(output_, console_, text); }

 private:
  HANDLE output_ = nullptr;
  bool console_ = false;
};

// The system's key or mouse record in the decoder's portable form; none for other records.
std::optional<ConsoleRecord> portableRecord(const INPUT_RECORD& record) {
  switch (record.EventType) {
    case KEY_EVENT: {
      const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
      ConsoleKeyRecord out;
      out.keyDown = key.bKeyDown != FALSE;
      out.repeatCount = key.wRepeatCount;
      out.virtualKeyCode = key.wVirtualKeyCode;
      out.unicodeChar = static_cast<char16_t>(key.uChar.UnicodeChar);
      out.controlKeyState = static_cast<std::uint32_t>(key.dwControlKeyState);
      return out;
    }
    case MOUSE_EVENT: {
      const MOUSE_EVENT_RECORD& mouse = record.Event.MouseEvent;
      ConsoleMouseRecord out;
      out.x = mouse.dwMousePosition.X;
      out.y = mouse.dwMousePosition.Y;
      out.buttonState = static_cast<std::uint32_t>(mouse.dwButtonState);
      out.controlKeyState = static_cast<std::uint32_t>(mouse.dwControlKeyState);
      out.eventFlags = static_cast<std::uint32_t>(mouse.dwEventFlags);
      return out;
    }
    default:
      return std::nullopt;
  }
}

// Up to kRecordsPerRead records that are waiting in the console's input, without blocking
// when there are none.
plyfold::Error readConsoleRecords(HANDLE input, std::vector<INPUT_RECORD>& out) {
  DWORD available = 0;
  if (!GetNumberOfConsoleInputEvents(input, &available)) return lastError();
  if (available == 0) return std::nullopt;
  out.resize(kRecordsPerRead);
  DWORD count = 0;
  if (!ReadConsoleInputW(input, out.data(), kRecordsPerRead, &count)) return lastError();
  out.resize(count);
  return std::nullopt;
}

class WindowsTerminal final : public Terminal, private ConsoleSystem {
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
    outputModeSaved_.store(false);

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

    // The handlers first, so that whatever ends the process from here on
    // finds the modes to give back.
    activeControl.store(&control_);
    control_.begin();

    // Raw mode first; then virtual-terminal input and output, each read again
    // and set on its own, so a console without them says which step failed.
    if (!GetConsoleMode(input_, &savedInputMode_)) return failOpen(lastError());
    inputModeSaved_.store(true);
    const DWORD raw = savedInputMode_ & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                            ENABLE_PROCESSED_INPUT);
    if (!SetConsoleMode(input_, raw)) return failOpen(lastError());
    if (outputIsConsole_) {
      if (!GetConsoleMode(output_, &savedOutputMode_)) return failOpen(lastError());
      outputModeSaved_.store(true);
    }
    if (plyfold::Error error = addModeFlag(input_, ENABLE_VIRTUAL_TERMINAL_INPUT)) {
      return failOpen(std::move(*error));
    }
    if (outputIsConsole_) {
      if (plyfold::Error error = addModeFlag(output_, ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        return failOpen(std::move(*error));
      }
    }

    rawInputMode_ = raw | ENABLE_VIRTUAL_TERMINAL_INPUT;
    {
      // The key reader sets its own mode as it starts, after the start sequence.
      std::lock_guard lock(modeMutex_);
      readerModePending_ = true;
    }
    // The question reads standard input, also when keys come from "CONIN$":
    // a redirected answer is read from where it was redirected from.
    questionInput_.attach(GetStdHandle(STD_INPUT_HANDLE));
    questionOutput_.attach(output_, outputIsConsole_);
    isOpen_ = true;
    return std::nullopt;
  }

  void close() override {
    if (!isOpen_) return;
    isOpen_ = false;
    giveBack();
  }

  plyfold::Error write(std::string_view bytes) override {
    if (plyfold::Error error = writeTo(output_, outputIsConsole_, bytes)) {
      return "error writing to standard output: " + *error;
    }
    return std::nullopt;
  }

  plyfold::Error windowSize(std::optional<WindowSizeMsg>& size) override {
    size.reset();
    if (!outputIsConsole_) return std::nullopt;
    WindowSizeMsg window;
    if (plyfold::Error error = readWindowSize(output_, window)) return error;
    size = window;
    return std::nullopt;
  }

  plyfold::Error read(std::vector<Msg>& messages) override {
    if (plyfold::Error error = takeReaderMode()) return error;
    HANDLE handles[2] = {wakeEvent.load(), input_};
    DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (quitRequested.exchange(false)) messages.emplace_back(QuitMsg{});
    if (which == WAIT_OBJECT_0) return std::nullopt;
    if (which != WAIT_OBJECT_0 + 1) return "reading console input events failed: " + lastError();
    std::vector<INPUT_RECORD> records;
    if (plyfold::Error error = readConsoleRecords(input_, records)) {
      return "reading console input events failed: " + *error;
    }
    std::vector<ConsoleRecord> portable;
    for (const INPUT_RECORD& record : records) {
      if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
        // Without a console to paint on there is no window, as at the start.
        if (!outputIsConsole_) continue;
        WindowSizeMsg window;
        if (plyfold::Error error = readWindowSize(output_, window)) return error;
        portable.push_back(ConsoleResizeRecord{window.width, window.height});
      } else if (std::optional<ConsoleRecord> key = portableRecord(record)) {
        portable.push_back(*key);
      }
    }
    for (auto& message : decoder_.decode(portable)) {
      const auto* key = std::get_if<KeyMsg>(&message);
      if (key && key->kind == KeyMsg::Kind::Named && !key->alt && key->named == "ctrl+c") {
        control_.onInterruptKey();
      }
      messages.push_back(std::move(message));
    }
    return std::nullopt;
  }

  void setLoopBusy(bool busy) override { control_.setLoopBusy(busy); }

  void interruptRead() override {
    if (HANDLE wake = wakeEvent.load()) SetEvent(wake);
  }

  plyfold::Error leaveRawMode() override {
    if (!SetConsoleMode(input_, restoredInputMode(savedInputMode_)))
      return "error setting console mode: " + lastError();
    questionOutput_.startLine();
    return std::nullopt;
  }

  plyfold::Error enterRawMode() override {
    // An answer read from a redirected standard input is not echoed, so the
    // question's line may still be open: end it, or the next frame would
    // overwrite it.
    if (!questionOutput_.atLineStart() && ownsInput_) {
      writeTo(output_, outputIsConsole_, "\r\n");
      questionOutput_.startLine();
    }
    questionInput_.setTypedAhead({}, nullptr);
    // Raw mode as open() left it; the key reader takes its own mode again as it starts, after
    // the runtime has written the sequence that resumes the form.
    if (!SetConsoleMode(input_, rawInputMode_)) {
      return "error setting console mode: " + lastError();
    }
    std::lock_guard lock(modeMutex_);
    readerModePending_ = true;
    return std::nullopt;
  }

  std::istream& lineInput() override { return lineInput_; }
  std::ostream& lineOutput() override { return lineOutput_; }

  bool questionReadsKeyDevice() override { return input_ != nullptr && !ownsInput_; }

  void setTypedAhead(std::string text) override {
    // Read as records, the keys were not echoed; line input would have.
    const bool echo = (savedInputMode_ & ENABLE_ECHO_INPUT) != 0 && outputIsConsole_;
    questionInput_.setTypedAhead(std::move(text), echo ? output_ : nullptr);
  }

 private:
  plyfold::Error failOpen(std::string error) {
    giveBack();
    return error;
  }

  // The key reader's own mode, set as the reader starts: exactly window-size, mouse and
  // extended flags, which also turns the console's quick-edit selection off. Not once the
  // modes were given back (a close event, a crash), which the reader may not have seen yet.
  plyfold::Error takeReaderMode() {
    std::lock_guard lock(modeMutex_);
    if (!readerModePending_) return std::nullopt;
    readerModePending_ = false;
    DWORD mode = 0;
    if (!GetConsoleMode(input_, &mode)) return readerFailure("get console mode: " + lastError());
    if (!SetConsoleMode(input_, kReaderInputMode)) {
      return readerFailure("set console mode: " + lastError());
    }
    return std::nullopt;
  }

  // The end of a run, or of an open() that failed once the handlers were in.
  void giveBack() {
    control_.end();
    activeControl.store(nullptr);
    inputModeSaved_.store(false);
    outputModeSaved_.store(false);
    releaseInput();
  }

  // ConsoleSystem: what the control handler and the crash hooks do.
  void installHandlers() override {
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    previousTerminate = std::set_terminate(onTerminate);
    previousExceptionFilter = SetUnhandledExceptionFilter(onUnhandledException);
  }
  void removeHandlers() override {
    SetUnhandledExceptionFilter(previousExceptionFilter);
    std::set_terminate(previousTerminate);
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
  }
  void restoreModes() override {
    std::lock_guard lock(modeMutex_);
    readerModePending_ = false;
    if (inputModeSaved_.load()) SetConsoleMode(input_, restoredInputMode(savedInputMode_));
    if (outputModeSaved_.load()) SetConsoleMode(output_, savedOutputMode_);
  }
  void showCursor() override {
    if (!outputIsConsole_) return;
    // Without allocating, since this may run after a crash; the sequence is ASCII.
    wchar_t text[32];
    static_assert(kConsoleGiveBackSequence.size() <= std::size(text));
    DWORD length = 0;
    for (char c : kConsoleGiveBackSequence) text[length++] = static_cast<wchar_t>(c);
    DWORD written = 0;
    WriteConsoleW(output_, text, length, &written, nullptr);
  }
  void requestQuit() override {
    quitRequested.store(true);
    if (HANDLE wake = wakeEvent.load()) SetEvent(wake);
  }
  void waitForRunEnd() override {
    // The process ends when the handler returns: give the run time to end.
    WaitForSingleObject(closedEvent.load(), kCloseGraceMs);
  }
  void signalRunEnded() override { SetEvent(closedEvent.load()); }
  void endInterrupted() override { ExitProcess(kInterruptedStatus); }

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
  // Set once the mode is saved; read by the control handler's thread too.
  std::atomic<bool> inputModeSaved_{false};
  std::atomic<bool> outputModeSaved_{false};
  DWORD savedInputMode_ = 0;
  DWORD savedOutputMode_ = 0;
  // Raw mode with virtual-terminal input, the mode between open() and the key reader's start.
  DWORD rawInputMode_ = 0;
  // Orders the key reader's mode against the modes given back, which the control handler's
  // thread may do while the reader starts.
  std::mutex modeMutex_;
  bool readerModePending_ = false;
  ConsoleControl control_{*this};
  ConsoleRecordDecoder decoder_;
  QuestionInput questionInput_;
  QuestionOutput questionOutput_;
  std::istream lineInput_;
  std::ostream lineOutput_;
};

}  // namespace

std::shared_ptr<Terminal> systemTerminal() { return std::make_shared<WindowsTerminal>(); }

}  // namespace tui
