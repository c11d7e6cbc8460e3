#include "concat/descriptor_limit.h"

namespace plyfold {

// Directories are opened as handles, which a process may hold by the million.
std::optional<uint64_t> descriptorsLeft() { return std::nullopt; }

}  // namespace plyfold
