#pragma once

// How a long job is told to stop from outside: a flag that a signal handler (or, on Windows, a
// console control handler) sets, and on POSIX systems a descriptor that becomes readable at the
// same moment, so that a job waiting on the disk, the ring or a full pipe wakes at once instead
// of noticing the flag only after the wait.

#include <csignal>

namespace plyfold {

// Some waits the kernel ends for no signal but one that ends the process: a read, lookup or
// listing on a hung network or FUSE mount. Before such a wait, with the output holding exactly
// its finished sections, the job lets the stopping signals end the process at once (as they
// would by default); before the output is written again, or holds a finished section only in
// memory, it takes them back for its stop.
class StopSignals {
 public:
  virtual void endProcessAtOnce(bool atOnce) = 0;

 protected:
  ~StopSignals() = default;
};

struct StopRequest {
  const volatile std::sig_atomic_t* flag = nullptr;
  // Readable once the flag is set (the read end of a pipe the handler writes to); -1: none.
  int wakeDescriptor = -1;
  // Null where the signals cannot be switched (the form, the tests, Windows).
  StopSignals* signals = nullptr;

  bool requested() const { return flag && *flag != 0; }
};

}  // namespace plyfold
