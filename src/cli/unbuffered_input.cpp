/*
 * Hands on one byte; end of input and errors both become false.
 */
#include "cli/unbuffered_input.h"

namespace plyfold {

bool UnbufferedInput::readByte(char& byte) { return readOneByte(fd_, byte) == 1; }

}  // namespace plyfold
