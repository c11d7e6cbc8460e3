#pragma once

// How many more descriptors the process may open, for the parts of the job that hold several
// at once (the walk's open directories).

#include <cstdint>
#include <optional>

namespace plyfold {

// The soft limit on open descriptors (RLIMIT_NOFILE, what `ulimit -n` sets) less those already
// open below it (the standard streams, the stop's pipe, any that the parent left open), or
// std::nullopt where there is no limit that matters: unlimited, unknown, or on Windows, where
// directories are handles with no such small limit.
std::optional<uint64_t> descriptorsLeft();

}  // namespace plyfold
