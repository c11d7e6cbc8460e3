#pragma once

// Writing behind through Linux's io_uring: one write at a time of a buffer to a regular file,
// made by one of the kernel's workers while the caller goes on. The job hands its finished
// sections over this way just before it waits for a directory: the copy into the file then
// overlaps the wait instead of coming before it, and the sections still reach the file at
// once, whatever the wait.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace plyfold {

class WriteBehind {
 public:
  // Waits for a write still under way.
  virtual ~WriteBehind() = default;
  // Starts writing size bytes at offset; false when it cannot (nothing started). The file's
  // position is left alone: the caller moves it.
  virtual bool start(const char* data, size_t size, uint64_t offset) = 0;
  // Whether finish() would return without waiting.
  virtual bool finished() = 0;
  // Waits for the write started last: the bytes it wrote (0 when it failed: an ordinary write
  // meets the failure again and names it), or -1 with errno when its outcome is unknown.
  virtual long finish() = 0;
};

// Null when io_uring is missing or refused. Built on Linux only.
std::unique_ptr<WriteBehind> makeUringWriteBehind(int descriptor);

}  // namespace plyfold
