#pragma once

#include <optional>
#include <string>

namespace plyfold {

// A failure is its text only: one line, built where it happens and wrapped by
// callers with a fixed lower-case prefix ("error reading file x: " + cause).
// std::nullopt means success. Errors never cross a module boundary as
// exceptions.
using Error = std::optional<std::string>;

// Wraps a cause with a prefix: wrapError("error writing to output file", e)
// gives "error writing to output file: " + *e.
inline std::string wrapError(const std::string& prefix, const std::string& cause) {
  return prefix + ": " + cause;
}

}  // namespace plyfold
