/*
 * Reads one byte with a blocking read, starting again when a signal interrupts it before any byte
 * arrives.
 */
#include <unistd.h>

#include <cerrno>

#include "cli/unbuffered_input.h"

namespace plyfold {

int readOneByte(int fd, char& byte) {
  for (;;) {
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) return 1;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace plyfold
