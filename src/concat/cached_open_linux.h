#pragma once

// Opening a directory from the kernel's caches alone (Linux 5.12 and later).

namespace plyfold {

// Opens name in parent only if the kernel can find it in its caches, without waiting for a disk
// or a network: -1 with EAGAIN when it would have to wait, ENOSYS or EINVAL where the kernel
// cannot open so (before Linux 5.12).
int openFromCache(int parent, const char* name, int flags);

}  // namespace plyfold
