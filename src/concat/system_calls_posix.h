#pragma once

// Small helpers of the POSIX file layer's parts (file_system_posix.cpp and its Linux pieces).

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "concat/file_system.h"
#include "concat/stop_request.h"

namespace plyfold::posix {

// A system call the stop's signal interrupted is made again, unless the job is to stop: then its
// failure ends the job, which reports the stop.
inline bool retryAfter(int error, const StopRequest& stop) {
  return error == EINTR && !stop.requested();
}

inline int systemDirectory(DirectoryHandle handle) {
  return handle == kWorkingDirectory ? AT_FDCWD : handle;
}

inline FileIdentity identityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace plyfold::posix
