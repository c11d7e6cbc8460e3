// Delivers console control events to a program in the middle of its job, the way the system
// does: a thread of the program's own that runs the system's control routine with the event.
//
//   stop_child.exe EVENTS OUTPUT BYTES COMMAND-LINE...
//
// Starts the command line as a child in this console and waits until the file OUTPUT holds at
// least BYTES bytes, the child held still (its first thread suspended) while the size is read.
// Then, with the child still held, it delivers each event of EVENTS in turn ('c' Ctrl+C, 'b'
// Ctrl+Break, 'x' closing the console window): it waits for the handler of a Ctrl+C or
// Ctrl+Break to return, which it does at once unless it ends the process; a close handler holds
// the process until its job has ended, so the child is let go on while that one is running.
// Then it lets the child go on and waits for its end.
// Prints "delivered at N bytes, child status S" and exits with 0 when the child ended with
// STATUS_CONTROL_C_EXIT, 1 when not, above 100 when it could not do its part.
// (The bounds below only turn a child that never gets there into a failure.)

#include <cstdio>
#include <cwchar>
#include <initializer_list>

#include "child_process.h"

namespace {

constexpr DWORD kInterruptedStatus = 0xC000013A;

bool outputSize(const wchar_t* path, unsigned long long& size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
  size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

// The system's control routine: a thread that starts there with an event runs the process's
// control handlers for it, as the console does when the event comes.
LPTHREAD_START_ROUTINE controlRoutine() {
  for (const wchar_t* module : {L"kernelbase.dll", L"kernel32.dll"}) {
    if (HMODULE handle = GetModuleHandleW(module)) {
      if (FARPROC routine = GetProcAddress(handle, "CtrlRoutine")) {
        return reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine));
      }
    }
  }
  return nullptr;
}

// The argument at `line` (one in quotes holds no quote of its own), copied into `out`.
const wchar_t* argument(const wchar_t* line, wchar_t* out, size_t capacity) {
  const wchar_t* end = child_process::skipArguments(line, 1);
  const wchar_t* stop = end;
  while (stop > line && (stop[-1] == L' ' || stop[-1] == L'\t')) --stop;
  if (*line == L'"') {
    ++line;
    if (stop > line && stop[-1] == L'"') --stop;
  }
  const size_t length = static_cast<size_t>(stop - line);
  if (length >= capacity) return nullptr;
  std::wmemcpy(out, line, length);
  out[length] = L'\0';
  return end;
}

}  // namespace

int main() {
  wchar_t events[16];
  wchar_t output[4096];
  wchar_t bytesText[32];
  const wchar_t* line = child_process::skipArguments(GetCommandLineW(), 1);
  if (!(line = argument(line, events, 16)) || !(line = argument(line, output, 4096)) ||
      !(line = argument(line, bytesText, 32))) {
    return 120;
  }
  const unsigned long long threshold = std::wcstoull(bytesText, nullptr, 10);
  const LPTHREAD_START_ROUTINE routine = controlRoutine();
  if (!routine) return 121;

  PROCESS_INFORMATION child;
  if (const int failed = child_process::start(line, child)) return failed;

  unsigned long long size = 0;
  for (int i = 0;; ++i) {
    if (SuspendThread(child.hThread) == static_cast<DWORD>(-1)) return 123;
    if (outputSize(output, size) && size >= threshold) break;
    ResumeThread(child.hThread);
    if (i == 600000 || WaitForSingleObject(child.hProcess, 0) == WAIT_OBJECT_0) {
      std::printf("the output never reached %llu bytes (%llu)\n", threshold, size);
      TerminateProcess(child.hProcess, 124);
      return 124;
    }
    Sleep(1);
  }

  for (const wchar_t* event = events; *event; ++event) {
    const DWORD type = *event == L'c'   ? CTRL_C_EVENT
                       : *event == L'b' ? CTRL_BREAK_EVENT
                                        : CTRL_CLOSE_EVENT;
    HANDLE handler =
        CreateRemoteThread(child.hProcess, nullptr, 0, routine,
                           reinterpret_cast<void*>(static_cast<ULONG_PTR>(type)), 0, nullptr);
    if (!handler) {
      TerminateProcess(child.hProcess, 125);
      return 125;
    }
    if (type != CTRL_CLOSE_EVENT) {
      // A handler that ends the process ends this thread with it.
      HANDLE either[2] = {handler, child.hProcess};
      WaitForMultipleObjects(2, either, FALSE, 60000);
    }
    CloseHandle(handler);
  }
  ResumeThread(child.hThread);

  DWORD status = child_process::waitForExit(child, 0);
  std::printf("delivered at %llu bytes, child status 0x%lx\n", size, status);
  return status == kInterruptedStatus ? 0 : 1;
}
