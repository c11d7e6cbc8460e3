#include "cli/stoppable_job.h"

namespace plyfold {

// Ctrl+C reaches a console program as a control event, not as one of these signals; it keeps
// its usual effect there.
Error runStoppableJob(const std::function<Error(const volatile std::sig_atomic_t* stop)>& job) {
  return job(nullptr);
}

}  // namespace plyfold
