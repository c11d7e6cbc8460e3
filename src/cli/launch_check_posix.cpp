#include "cli/launch_check.h"

namespace plyfold {

// Nothing to check: only the Windows shell starts console programs without a console.
bool startedByWindowsShell() { return false; }

}  // namespace plyfold
