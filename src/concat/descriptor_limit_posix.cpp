#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include "concat/descriptor_limit.h"

namespace plyfold {

std::optional<uint64_t> descriptorsLeft() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  // The open ones among the first descriptors, in one call: poll marks each closed one
  // POLLNVAL. Past these, what a parent left open is too few to matter against the limit.
  constexpr rlim_t kCounted = 1024;
  std::vector<pollfd> descriptors(static_cast<size_t>(std::min(limit.rlim_cur, kCounted)));
  for (size_t fd = 0; fd < descriptors.size(); ++fd) {
    descriptors[fd] = {.fd = static_cast<int>(fd), .events = 0, .revents = 0};
  }
  if (::poll(descriptors.data(), descriptors.size(), 0) < 0) return limit.rlim_cur;
  const auto open = std::count_if(descriptors.begin(), descriptors.end(),
                                  [](const pollfd& p) { return (p.revents & POLLNVAL) == 0; });
  return static_cast<uint64_t>(limit.rlim_cur) - static_cast<uint64_t>(open);
}

}  // namespace plyfold
