/*
 * Turns the per-platform startedByWindowsShell check into a notice, a pause and a result.
 */
#include "cli/launch_check.h"

#include <chrono>
#include <thread>

namespace plyfold {

bool refuseWindowsShellLaunch(std::ostream& err) {
  if (!startedByWindowsShell()) return false;
  // Flushed before the sleep, since a buffered notice could stay unseen during the wait.
  err << "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n"
      << std::flush;
  std::this_thread::sleep_for(std::chrono::seconds(5));
  return true;
}

}  // namespace plyfold
