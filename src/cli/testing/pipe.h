#pragma once

// A pipe for tests of descriptor readers, opened the platform's way.

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace plyfold {

// Opens a pipe whose bytes pass unchanged: fds[0] reads, fds[1] writes. 0 on success, -1 on
// failure. On Windows in binary mode, as the C runtime would otherwise turn "\r\n" into "\n"
// on reading.
inline int openTestPipe(int fds[2]) {
#if defined(_WIN32)
  return ::_pipe(fds, 4096, _O_BINARY);
#else
  return ::pipe(fds);
#endif
}

}  // namespace plyfold
