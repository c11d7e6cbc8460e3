/*
 * Asks isatty about standard output and leaves the Windows version fields at zero.
 */
#include <unistd.h>

#include "render/color_profile.h"

namespace tui {

TerminalFacts gatherTerminalFacts() {
  TerminalFacts facts;
  facts.system = TerminalFacts::System::Posix;
  facts.stdoutIsTerminal = isatty(STDOUT_FILENO) == 1;
  return facts;
}

}  // namespace tui
