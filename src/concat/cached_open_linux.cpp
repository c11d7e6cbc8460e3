/*
 * Makes the raw openat2 system call, or, when built against headers without it, fails with ENOSYS
 * just as an older kernel would.
 */
#include "concat/cached_open_linux.h"

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace plyfold {

int openFromCache(int parent, const char* name, int flags) {
#if defined(SYS_openat2) && defined(RESOLVE_CACHED)
  // Zeroed since openat2 fails with EINVAL on a nonzero mode when flags create no file.
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_CACHED;
  return static_cast<int>(::syscall(SYS_openat2, parent, name, &how, sizeof how));
#else
  (void)parent;
  (void)name;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace plyfold
