// A tiny Windows parent process for the launch check: it starts the command line that follows
// its own name as a child, with the same standard streams, waits for it and ends with its exit
// status. Copied under the names "explorer.exe" and "Explorer.EXE", it stands in for the
// Windows shell that starts a program on a double-click.

#include <windows.h>

#include <cwchar>

int main() {
  // The rest of the command line after this program's own name.
  const wchar_t* rest = GetCommandLineW();
  if (*rest == L'"') {
    rest = std::wcschr(rest + 1, L'"');
    rest = rest ? rest + 1 : L"";
  } else {
    while (*rest != L'\0' && *rest != L' ' && *rest != L'\t') ++rest;
  }
  while (*rest == L' ' || *rest == L'\t') ++rest;

  wchar_t commandLine[32768];
  if (std::wcslen(rest) >= sizeof commandLine / sizeof commandLine[0]) return 120;
  std::wcscpy(commandLine, rest);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &child)) {
    return 121;
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 122;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return static_cast<int>(status);
}
