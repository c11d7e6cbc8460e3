#pragma once

// A pipe for tests of descriptor readers, opened the platform's way.

namespace plyfold {

// Opens a pipe whose bytes pass unchanged (no text-mode translation):
// fds[0] reads, fds[1] writes. 0 on success, -1 on failure.
int openTestPipe(int fds[2]);

}  // namespace plyfold
