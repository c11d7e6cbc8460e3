// Crashes a program while it holds the console, and tells whether the console was given back:
// starts the command line that follows its own name as a child in this console, waits until the
// child has set the console's input to its key-reading mode, makes a thread of the child run at
// an address that holds no code (an access violation nobody handles), waits for the child to
// end and compares the console's input mode with the one from before the child started.
// Prints "mode before X, during Y, after Z, child status S"; exits with 0 when the mode after is
// the mode before and the child did not end normally, 1 when not, above 100 when it could not
// do its part.

#include <cstdint>
#include <cstdio>

#include "child_process.h"

int main() {
  const HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD before = 0;
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &before)) return 123;

  PROCESS_INFORMATION child;
  if (const int failed =
          child_process::start(child_process::skipArguments(GetCommandLineW(), 1), child)) {
    return failed;
  }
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
  const HANDLE crash = CreateRemoteThread(
      child.hProcess, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(std::uintptr_t{16}),
      nullptr, 0, nullptr);
  if (crash == nullptr) {
    TerminateProcess(child.hProcess, 126);
    return 126;
  }
  CloseHandle(crash);
  const DWORD status = child_process::waitForExit(child, 0);
  DWORD after = 0;
  GetConsoleMode(input, &after);
  std::printf("mode before 0x%lx, during 0x%lx, after 0x%lx, child status 0x%lx\n", before, during,
              after, status);
  return after == before && status != 0 ? 0 : 1;
}
