// Built in place of the io_uring engine when liburing was not found at configure time: there
// is no engine, so the job reads each file in turn and writes the same bytes.

#include "concat/uring_read_ahead.h"

namespace plyfold {

std::unique_ptr<ReadAhead> makeUringReadAhead(const UringReadAheadOptions& /*options*/) {
  return nullptr;
}

}  // namespace plyfold
