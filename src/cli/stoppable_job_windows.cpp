#include "cli/stoppable_job.h"

namespace plyfold {

// Ctrl+C reaches a console program as a control event; it keeps its usual effect here.
Error runStoppableJob(const std::function<Error(const volatile std::sig_atomic_t* stop)>& job) {
  return job(nullptr);
}

}  // namespace plyfold
