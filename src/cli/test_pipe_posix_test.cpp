/*
 * Opens the pipe with plain POSIX pipe, which translates no bytes.
 */
#include <unistd.h>

#include "cli/test_pipe.h"

namespace plyfold {

int openTestPipe(int fds[2]) { return ::pipe(fds); }

}  // namespace plyfold
