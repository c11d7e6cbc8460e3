#pragma once

// Standard input read for a question's answer.

#include <cstddef>
#include <streambuf>
#include <string>

namespace plyfold {

// A stream buffer that reads one byte per call of its source and holds at most that byte, so
// a reader that stops at a line break leaves everything after it for the next program or
// reader (unlike std::cin, which may read ahead). Bytes typed ahead, which another reader took
// from the input earlier, are given first.
class OneByteInput : public std::streambuf {
 public:
  // Bytes to give before the source is read, each passed to typedAheadGiven().
  void setTypedAhead(std::string text) {
    typedAhead_ = std::move(text);
    typedAt_ = 0;
  }

 protected:
  // One byte from the source: true when read, false at the end of the input, on an error or
  // when the reader is told to stop.
  virtual bool readByte(char& byte) = 0;
  // Called with each byte typed ahead as it is given (to echo it, for one).
  virtual void typedAheadGiven(char /*byte*/) {}

  int_type underflow() override;

 private:
  char byte_ = 0;
  std::string typedAhead_;
  std::size_t typedAt_ = 0;
};

}  // namespace plyfold
