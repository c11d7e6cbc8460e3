#pragma once

// What the small Windows programs of these tests share: reading their own command line, and
// starting the command line that follows as a child in the same console, with the same
// standard streams.

#include <windows.h>

#include <cwchar>

namespace child_process {

// The command line after its first `count` arguments (one in quotes holds no quote of its
// own).
inline const wchar_t* skipArguments(const wchar_t* line, int count) {
  for (int i = 0; i < count; ++i) {
    if (*line == L'"') {
      line = std::wcschr(line + 1, L'"');
      line = line ? line + 1 : L"";
    } else {
      while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
  }
  return line;
}

// Starts `commandLine` as a child that inherits this process's handles: 0, or 120 when the
// line is too long for the system, 121 when the child could not be started.
inline int start(const wchar_t* commandLine, PROCESS_INFORMATION& child) {
  // CreateProcessW may write into the line it is given.
  static wchar_t line[32768];
  if (std::wcslen(commandLine) >= sizeof line / sizeof line[0]) return 120;
  std::wcscpy(line, commandLine);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  child = PROCESS_INFORMATION{};
  return CreateProcessW(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child)
             ? 0
             : 121;
}

// Waits for the child to end and closes its handles: its exit status, or `unknown` when that
// could not be read.
inline DWORD waitForExit(PROCESS_INFORMATION& child, DWORD unknown) {
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = unknown;
  if (!GetExitCodeProcess(child.hProcess, &status)) status = unknown;
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return status;
}

}  // namespace child_process
