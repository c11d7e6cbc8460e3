#include <windows.h>
// tlhelp32.h needs the types of windows.h first.
#include <tlhelp32.h>
#include <wchar.h>

#include "cli/launch_check.h"

namespace plyfold {
namespace {

// Walks the snapshot for the entry with the given process id; false when none.
bool findProcess(HANDLE snapshot, DWORD processId, PROCESSENTRY32W& found) {
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == processId) {
      found = entry;
      return true;
    }
  }
  return false;
}

}  // namespace

bool startedByWindowsShell() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  // Our own entry tells the parent's id; the parent's entry tells its name.
  PROCESSENTRY32W self{};
  PROCESSENTRY32W parent{};
  const bool found = findProcess(snapshot, GetCurrentProcessId(), self) &&
                     findProcess(snapshot, self.th32ParentProcessID, parent);
  CloseHandle(snapshot);
  // Exact bytes and case: "Explorer.EXE" does not count.
  return found && wcscmp(parent.szExeFile, L"explorer.exe") == 0;
}

}  // namespace plyfold
