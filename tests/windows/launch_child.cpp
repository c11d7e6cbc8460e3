// A tiny Windows parent process for the launch check: it starts the command line that follows
// its own name as a child, with the same standard streams, waits for it and ends with its exit
// status. Copied under the names "explorer.exe" and "Explorer.EXE", it stands in for the
// Windows shell that starts a program on a double-click.

#include "child_process.h"

int main() {
  PROCESS_INFORMATION child;
  if (const int failed =
          child_process::start(child_process::skipArguments(GetCommandLineW(), 1), child)) {
    return failed;
  }
  return static_cast<int>(child_process::waitForExit(child, 122));
}
