#pragma once

// An unbuffered reader of a file descriptor, for answers typed on the console.

#include "base/one_byte_input.h"

namespace plyfold {

// Reads one byte per system read call (see OneByteInput). Read errors count as the end of
// the input.
class UnbufferedInput : public OneByteInput {
 public:
  explicit UnbufferedInput(int fd = 0) : fd_(fd) {}

 protected:
  bool readByte(char& byte) override;

 private:
  int fd_;
};

// One byte from fd into `byte`: 1 when read, 0 at the end of the input or on
// an error. Provided by the platform layer.
int readOneByte(int fd, char& byte);

}  // namespace plyfold
