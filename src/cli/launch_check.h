#pragma once

// The refusal to run when the program was started by the Windows shell (for
// instance by a double-click in the file manager) rather than from a console.

#include <ostream>

namespace plyfold {

// True when the parent process's executable is named exactly "explorer.exe".
// False when that cannot be found out, and always false off Windows, where a
// program has no such shell parent to guard against.
bool startedByWindowsShell();

// When started by the Windows shell: writes the notice to `err`, waits five
// seconds so it can be read before the window closes, and returns true; the
// caller then ends with status 1. Otherwise returns false at once.
bool refuseWindowsShellLaunch(std::ostream& err);

}  // namespace plyfold
