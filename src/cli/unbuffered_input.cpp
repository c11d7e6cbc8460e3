#include "cli/unbuffered_input.h"

namespace plyfold {

UnbufferedInput::int_type UnbufferedInput::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (readOneByte(fd_, byte_) != 1) return traits_type::eof();
  setg(&byte_, &byte_, &byte_ + 1);
  return traits_type::to_int_type(byte_);
}

}  // namespace plyfold
