// Start-up: the form's shared styles first, in every mode (they fix the colour
// profile of the run), then the Windows launch check, then the command line:
// parsing and the help, flag-error report or action.

#include <iostream>
#include <string>
#include <vector>

#include "cli/launch_check.h"
#include "cli/process_io.h"
#include "cli/run.h"
#include "form/styles.h"

int main(int argc, char* argv[]) {
  plyfold::useBinaryStandardStreams();
  const plyfold::SharedStyles styles = plyfold::makeSharedStyles();
  if (plyfold::refuseWindowsShellLaunch(std::cerr)) return 1;
  const int status = plyfold::runPlyfold(plyfold::commandLineArguments(argc, argv), styles);
  std::cout.flush();
  return status;
}
