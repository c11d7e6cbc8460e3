#include <io.h>
#include <windows.h>

#include "cli/unbuffered_input.h"

namespace plyfold {

// The handle's bytes as they are: the C runtime's text mode would end the input at Ctrl+Z and
// drop carriage returns, where the answer takes Ctrl+Z as a character like any other (and a
// carriage return before the line break as part of it), as the form's question does.
int readOneByte(int fd, char& byte) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return 0;
  DWORD read = 0;
  return ReadFile(handle, &byte, 1, &read, nullptr) && read == 1 ? 1 : 0;
}

}  // namespace plyfold
