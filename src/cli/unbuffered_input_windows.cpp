#include <io.h>

#include "cli/unbuffered_input.h"

namespace plyfold {

int readOneByte(int fd, char& byte) { return _read(fd, &byte, 1) == 1 ? 1 : 0; }

}  // namespace plyfold
