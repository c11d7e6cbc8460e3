#pragma once

// Direct mode's job under the signals that end a process from outside: Ctrl+C in the shell, a
// time-out's SIGTERM, a closed terminal's SIGHUP. Instead of ending the process at once, which
// would lose the sections gathered but not yet written and could cut the output in the middle
// of a section, such a signal tells the job to stop: the output then ends at a section boundary
// with every section finished, and the process ends as the signal would have ended it, so the
// shell sees the signal's status.

#include <csignal>
#include <functional>

#include "base/error.h"

namespace plyfold {

// Runs job with SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE caught, each only where it would
// end the process (an ignored one stays ignored); job gets the flag that a caught signal sets.
// A second signal of the same kind ends the process at once, for an output that does not drain
// (a FIFO nobody reads). When a signal came, the process ends by it once job has returned;
// otherwise job's result is returned. On Windows the console's control events do the same:
// Ctrl+C, Ctrl+Break or closing the console window stops job (a second Ctrl+C or Ctrl+Break
// ends the process at once), and the process then ends with STATUS_CONTROL_C_EXIT, as those
// events end a console program by default.
Error runStoppableJob(const std::function<Error(const volatile std::sig_atomic_t* stop)>& job);

}  // namespace plyfold
