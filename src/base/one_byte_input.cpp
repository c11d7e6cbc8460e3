/*
 * Gives the typed-ahead bytes first, then the source's, through a one-byte get area refilled only
 * after its byte is consumed.
 */
#include "base/one_byte_input.h"

namespace plyfold {

OneByteInput::int_type OneByteInput::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (typedAt_ < typedAhead_.size()) {
    byte_ = typedAhead_[typedAt_++];
    typedAheadGiven(byte_);
  } else if (!readByte(byte_)) {
    return traits_type::eof();
  }
  setg(&byte_, &byte_, &byte_ + 1);
  return traits_type::to_int_type(byte_);
}

}  // namespace plyfold
