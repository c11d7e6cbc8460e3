#pragma once

// Messages kept in memory, shown as a terminal or as a pipe would show them.

#include <sstream>
#include <string>

#include "base/message_stream.h"

namespace plyfold {

class StringMessages {
 public:
  explicit StringMessages(bool terminal = false) : stream_(&buffer_, terminal) {}
  operator MessageStream&() { return stream_; }
  MessageStream& stream() { return stream_; }
  std::string str() const { return buffer_.str(); }

 private:
  std::stringbuf buffer_;
  MessageStream stream_;
};

}  // namespace plyfold
