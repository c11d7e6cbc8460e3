#pragma once

// Makes standard output interpret escape sequences, where the system needs to
// be asked: a Windows console gets virtual-terminal processing switched on (and
// left on). Terminals on Linux and macOS always interpret them, so there it
// does nothing. Failures are ignored: output goes on either way.

namespace tui {

void enableEscapeProcessing();

}  // namespace tui
