#pragma once

// An unbuffered reader of a file descriptor, for answers typed on the console.

#include <streambuf>

namespace plyfold {

// A stream buffer that reads one byte per system read call and holds at most
// that byte, so a reader that stops at a line break leaves everything after it
// in the descriptor for the next program or reader (unlike std::cin, which may
// read ahead). Read errors count as the end of the input.
class UnbufferedInput : public std::streambuf {
 public:
  explicit UnbufferedInput(int fd = 0) : fd_(fd) {}

 protected:
  int_type underflow() override;

 private:
  int fd_;
  char byte_ = 0;
};

// One byte from fd into `byte`: 1 when read, 0 at the end of the input or on
// an error. Provided by the platform layer.
int readOneByte(int fd, char& byte);

}  // namespace plyfold
