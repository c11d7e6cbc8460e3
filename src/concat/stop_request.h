#pragma once

// How a long job is told to stop from outside: a flag that a signal handler (or, on Windows, a
// console control handler) sets, and on POSIX systems a descriptor that becomes readable at the
// same moment, so that a job waiting on the disk, the ring or a full pipe wakes at once instead
// of noticing the flag only after the wait.

#include <csignal>

namespace plyfold {

struct StopRequest {
  const volatile std::sig_atomic_t* flag = nullptr;
  // Readable once the flag is set (the read end of a pipe the handler writes to); -1: none.
  int wakeDescriptor = -1;

  bool requested() const { return flag && *flag != 0; }
};

}  // namespace plyfold
