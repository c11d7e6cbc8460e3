/*
 * Sends message bytes unchanged to the output or error descriptor, calling the system again until
 * all are out or the stream fails.
 */
#include <errno.h>
#include <unistd.h>

#include "base/message_stream.h"

namespace plyfold {

StandardStreamWriter::StandardStreamWriter(StandardStream stream)
    : fd_(stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO),
      terminal_(isatty(fd_) == 1) {}

StandardStreamWriter::~StandardStreamWriter() = default;

bool StandardStreamWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    // A signal that arrives before any byte went out is no failure: the same bytes are tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace plyfold
