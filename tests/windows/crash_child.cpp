// Crashes a program while it holds the console, and tells whether the console was given back:
// starts the command line that follows its own options as a child in this console, waits until
// the child has set the console's input to its key-reading mode, makes a thread of the child run
// at an address that holds no code (an access violation nobody handles), waits for the child to
// end and compares the console's input mode with the one from before the child started.
//
//   crash_child.exe [--start-mode=HEX] [--esc] COMMAND-LINE...
//
// --start-mode sets the console's input mode before the child starts. A mode without
// ENABLE_EXTENDED_FLAGS does not say whether quick edit and insert mode are on, and the child's
// own mode turns both off: the mode expected afterwards then has them on again, with the
// extended flags. --esc ends the child with the key "esc" instead of a crash.
// Prints "mode before X, during Y, after Z, child status S"; exits with 0 when the mode after is
// the one expected and the child ended as it should (not normally after a crash, with 0 after
// "esc"), 1 when not, above 100 when it could not do its part.

#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "child_process.h"

int main() {
  const HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return 123;

  const wchar_t* command = child_process::skipArguments(GetCommandLineW(), 1);
  bool byEsc = false;
  for (;;) {
    if (std::wcsncmp(command, L"--start-mode=", 13) == 0) {
      if (!SetConsoleMode(input, std::wcstoul(command + 13, nullptr, 16))) return 123;
    } else if (std::wcsncmp(command, L"--esc ", 6) == 0) {
      byEsc = true;
    } else {
      break;
    }
    command = child_process::skipArguments(command, 1);
  }
  DWORD before = 0;
  if (!GetConsoleMode(input, &before)) return 123;
  const DWORD expected =
      before & ENABLE_EXTENDED_FLAGS
          ? before
          : before | ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE;

  PROCESS_INFORMATION child;
  if (const int failed = child_process::start(command, child)) return failed;
  // The key reader's mode: window and mouse input and the extended flags. Polled, with a bound
  // that only turns a child that never gets there into a failure.
  constexpr DWORD kReaderMode = ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT | ENABLE_EXTENDED_FLAGS;
  DWORD during = before;
  for (int i = 0; i < 600 && during != kReaderMode; ++i) {
    Sleep(50);
    if (!GetConsoleMode(input, &during)) return 124;
  }
  if (during != kReaderMode) {
    TerminateProcess(child.hProcess, 125);
    return 125;
  }
  if (byEsc) {
    INPUT_RECORD esc{};
    esc.EventType = KEY_EVENT;
    esc.Event.KeyEvent.bKeyDown = TRUE;
    esc.Event.KeyEvent.wRepeatCount = 1;
    esc.Event.KeyEvent.wVirtualKeyCode = VK_ESCAPE;
    esc.Event.KeyEvent.uChar.UnicodeChar = L'\x1b';
    DWORD written = 0;
    if (!WriteConsoleInputW(input, &esc, 1, &written) || written != 1) {
      TerminateProcess(child.hProcess, 126);
      return 126;
    }
  } else {
    const HANDLE crash = CreateRemoteThread(
        child.hProcess, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(std::uintptr_t{16}),
        nullptr, 0, nullptr);
    if (crash == nullptr) {
      TerminateProcess(child.hProcess, 126);
      return 126;
    }
    CloseHandle(crash);
  }
  const DWORD status = child_process::waitForExit(child, 0);
  DWORD after = 0;
  GetConsoleMode(input, &after);
  std::printf("mode before 0x%lx, during 0x%lx, after 0x%lx, child status 0x%lx\n", before, during,
              after, status);
  const bool endedAsItShould = byEsc ? status == 0 : status != 0;
  return after == expected && endedAsItShould ? 0 : 1;
}
