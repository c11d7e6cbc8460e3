#include <fcntl.h>
#include <io.h>

#include "cli/test_pipe.h"

namespace plyfold {

// Binary mode: the C runtime would otherwise turn "\r\n" into "\n" on reading.
int openTestPipe(int fds[2]) { return ::_pipe(fds, 4096, _O_BINARY); }

}  // namespace plyfold
