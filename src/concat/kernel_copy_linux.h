#pragma once

// The kernel's copy of a file's content into the output, in bounded pieces.

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "concat/file_system.h"
#include "concat/stop_request.h"
#include "concat/system_calls_posix.h"

namespace plyfold {

// Copies the rest of a file to the output in the kernel, call after call, and keeps count:
// never more than the expected size, so a file that grows meanwhile (the output itself, reached
// through another mount) gives the prefix it had. Calls copy bounded pieces, so that a stop is
// heard between two of them however large the file (a sparse one may claim a terabyte).
class KernelCopy {
 public:
  KernelCopy(uint64_t expected, const StopRequest& stop) : expected_(expected), stop_(stop) {}

  // Makes calls of copyCall(asked), each a system call that copies and returns the bytes
  // copied or -1 with errno, until the copy is over. When a call finds no room in the output,
  // waitForRoom() waits for it (false: the job is to stop). False when a call is refused or
  // the job is to stop.
  template <typename CopyCall, typename WaitForRoom>
  bool run(CopyCall copyCall, WaitForRoom waitForRoom) {
    while (!stop_.requested()) {
      const size_t asked = nextSize();
      const ssize_t n = copyCall(asked);
      if (n >= 0) {
        if (noteCopied(n)) return true;
      } else if (errno == EAGAIN) {
        if (!waitForRoom()) return false;
      } else if (!posix::retryAfter(errno, stop_)) {
        return false;
      }
    }
    return false;
  }

  const OutputFile::CopyOutcome& outcome() const { return outcome_; }

 private:
  size_t nextSize() const {
    // About a tenth of a second of a fast disk.
    constexpr uint64_t kMostPerCall = uint64_t{8} << 20;
    return static_cast<size_t>(std::min(kMostPerCall, expected_ - outcome_.copied));
  }

  // Counts one call's bytes; says whether the copy is over.
  bool noteCopied(ssize_t n) {
    outcome_.copied += static_cast<uint64_t>(n);
    if (n == 0 || outcome_.copied >= expected_) {
      outcome_.reachedEnd = true;
      return true;
    }
    return false;
  }

  const uint64_t expected_;
  const StopRequest& stop_;
  OutputFile::CopyOutcome outcome_;
};

}  // namespace plyfold
