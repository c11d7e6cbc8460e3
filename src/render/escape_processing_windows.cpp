/*
 * Adds the virtual-terminal flag to the console's current mode, keeping the other bits; a missing
 * handle, redirected output or a flag already set ends it early.
 */
#include <windows.h>

#include "render/escape_processing.h"

namespace tui {

void enableEscapeProcessing() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == INVALID_HANDLE_VALUE || out == nullptr) return;
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode) == 0) return;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return;
  SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace tui
