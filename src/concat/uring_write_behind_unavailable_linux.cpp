// Built in place of the io_uring writer when liburing was not found at configure time: every
// write of the output is an ordinary one, and the output is the same.

#include "concat/uring_write_behind.h"

namespace plyfold {

std::unique_ptr<WriteBehind> makeUringWriteBehind(int /*descriptor*/, std::string /*path*/) {
  return nullptr;
}

}  // namespace plyfold
