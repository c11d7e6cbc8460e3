// Start-up: the form's shared styles first, in every mode (they fix the colour
// profile of the run), then the Windows launch check, then the command line:
// parsing and the help, flag-error report or action. Every message goes
// through one writer per standard stream.

#include "base/message_stream.h"
#include "cli/launch_check.h"
#include "cli/process_io.h"
#include "cli/run.h"
#include "form/styles.h"

int main(int argc, char* argv[]) {
  const plyfold::SharedStyles styles = plyfold::makeSharedStyles();
  plyfold::StandardMessages out(plyfold::StandardStream::kOutput);
  plyfold::StandardMessages err(plyfold::StandardStream::kError);
  if (plyfold::refuseWindowsShellLaunch(err.stream())) return 1;
  return plyfold::runPlyfold(plyfold::commandLineArguments(argc, argv), styles, out.stream(),
                             err.stream());
}
