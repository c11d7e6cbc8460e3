/*
 * Gathers the Windows facts: whether standard output is a console, and the system version as ntdll
 * reports it. If the version function cannot be found, both numbers stay zero and the build rule
 * does not match.
 */
#include <windows.h>

#include <cstring>

#include "render/color_profile.h"

namespace tui {
namespace {

using RtlGetNtVersionNumbersFn = void(WINAPI*)(DWORD* major, DWORD* minor, DWORD* build);

// The kernel's own version numbers: unlike the documented version queries they
// are not adjusted by the program's compatibility manifest.
void readNtVersion(TerminalFacts& facts) {
  // ntdll is already loaded in every process; this call adds no reference, so there is nothing to
  // free.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return;
  const auto proc = GetProcAddress(ntdll, "RtlGetNtVersionNumbers");
  if (proc == nullptr) return;
  RtlGetNtVersionNumbersFn getVersion;
  static_assert(sizeof(getVersion) == sizeof(proc));
  // Copying the bytes avoids a cast between unrelated function pointer types.
  std::memcpy(&getVersion, &proc, sizeof(getVersion));
  DWORD major = 0, minor = 0, build = 0;
  getVersion(&major, &minor, &build);
  facts.windowsMajorVersion = major;
  facts.windowsBuildNumber = build & 0xFFFF;
}

}  // namespace

TerminalFacts gatherTerminalFacts() {
  TerminalFacts facts;
  facts.system = TerminalFacts::System::Windows;
  DWORD mode = 0;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  // GetConsoleMode fails for files and pipes, so redirected output does not count as a terminal.
  facts.stdoutIsTerminal =
      out != INVALID_HANDLE_VALUE && out != nullptr && GetConsoleMode(out, &mode) != 0;
  readNtVersion(facts);
  return facts;
}

}  // namespace tui
