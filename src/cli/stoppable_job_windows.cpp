#include "cli/stoppable_job.h"

namespace plyfold {

// Ctrl+C reaches a console program as a control event; it keeps its usual effect here.
Error runStoppableJob(const std::function<Error(const StopRequest& stop)>& job) {
  return job(StopRequest{});
}

}  // namespace plyfold
