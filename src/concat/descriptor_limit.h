#pragma once

// How many descriptors the process may hold open at once, for the parts of the job that hold
// several (the walk's open directories).

#include <cstdint>
#include <optional>

namespace plyfold {

// The soft limit on open descriptors (RLIMIT_NOFILE, what `ulimit -n` sets), or std::nullopt
// where there is none that matters: unlimited, unknown, or on Windows, where directories are
// handles with no such small limit.
std::optional<uint64_t> descriptorLimit();

}  // namespace plyfold
