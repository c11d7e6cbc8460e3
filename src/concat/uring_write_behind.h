#pragma once

// Writing behind through Linux's io_uring: one write at a time of a buffer to a regular file,
// made by one of the kernel's workers while the caller goes on. The job hands its finished
// sections over this way just before it waits for a directory: the copy into the file then
// overlaps the wait instead of coming before it, and the sections still reach the file at
// once, whatever the wait.

#include <memory>
#include <string>

#include "concat/file_system.h"

namespace plyfold {

// Writes into the regular file open at descriptor, named path in failure texts. Null when
// io_uring is missing or refused. Built on Linux only.
std::unique_ptr<WriteBehind> makeUringWriteBehind(int descriptor, std::string path);

}  // namespace plyfold
