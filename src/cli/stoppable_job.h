#pragma once

// Direct mode's job under the signals that end a process from outside: Ctrl+C in the shell, a
// time-out's SIGTERM, a closed terminal's SIGHUP. Instead of ending the process at once, which
// would lose the sections gathered but not yet written and could cut the output in the middle
// of a section, such a signal tells the job to stop: the output then ends at a section boundary
// with every section finished, and the process ends as the signal would have ended it, so the
// shell sees the signal's status.

#include <functional>

#include "base/error.h"
#include "concat/stop_request.h"

namespace plyfold {

// Runs job with SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE caught, each only where it would
// end the process (an ignored one stays ignored); job gets the stop request that a caught signal
// sets and wakes. The first such signal gives every one of them back its default, so a second
// signal of any of these kinds ends the process at once. When a signal came, the process ends by
// it once job has returned; otherwise job's result is returned. The job may give the signals
// their defaults for a while (StopRequest::signals), around a wait that only a signal that ends
// the process can end. On Windows the console's control
// events do the same: Ctrl+C, Ctrl+Break or closing the console window stops job (a second
// Ctrl+C or Ctrl+Break ends the process at once), and the process then ends with
// STATUS_CONTROL_C_EXIT, as those events end a console program by default.
Error runStoppableJob(const std::function<Error(const StopRequest& stop)>& job);

}  // namespace plyfold
