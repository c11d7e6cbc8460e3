#pragma once

// Waiting for a child process of a test, and for what it writes, within a limit.

#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace plyfold {

// Waits for the child's end at most `limit`: its wait status, or nothing while it still runs.
inline std::optional<int> reapWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int status = 0;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Appends what the next read of fd gives to out, waiting for it until the deadline: the read's
// result (bytes read, 0 at the end, -1 on a failure), or nothing when nothing came in time.
inline std::optional<ssize_t> readBefore(int fd, std::string& out,
                                         std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd ready{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
    return n;
  }
}

}  // namespace plyfold
