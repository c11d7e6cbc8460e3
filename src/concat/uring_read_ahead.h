#pragma once

// Reading ahead through Linux's io_uring: a whole window of opens and reads of files' first
// bytes waits on the disk at once. While contents are in memory, each file is one open into a
// registered file slot linked to its read, and both come back during submission, without a
// thread or a system call per file. Once the engine has had to wait for the disk, each file is
// opened to a descriptor, read once the open is back, and closed: the kernel fetches contents
// meanwhile, holding one of its workers only for an open that waits.

#include <chrono>
#include <cstddef>
#include <memory>

#include "concat/read_ahead_queue.h"

struct io_uring;
struct io_uring_params;

namespace plyfold {

struct UringReadAheadOptions {
  // Files in flight at once. Each holds a registered file, or, once the engine had to wait for
  // the disk, a descriptor of the process.
  size_t window = 128;
  // The bytes read ahead of each file. A file at least this large is read the ordinary way,
  // where it is copied file to file in the kernel: read ahead, its bytes would be copied
  // twice more. Its first read still sets off the kernel's own read-ahead of the file.
  size_t slotSize = size_t{32} << 10;
  // Sets the ring up (io_uring_queue_init_params); returns 0 or -errno. Tests put a failing
  // one here to see the refusals of old kernels, disabled io_uring and filters.
  int (*createRing)(unsigned entries, io_uring* ring, io_uring_params* params) = nullptr;
  // Readable once the job is to stop (see StopRequest): every wait of the engine ends then.
  // -1: none.
  int stopDescriptor = -1;
  // How long a wait for one file goes on before the engine gives the file up and leaves it to
  // the job (an entry replaced by a FIFO with an idle writer, a disk that has stalled), and how
  // long the engine's end waits for requests it cancelled. After a stop the end waits only a
  // moment, whatever this says.
  std::chrono::milliseconds patience{2000};
  // Fetches stepwise from the start, as once the engine has had to wait for the disk, so that
  // tests take that way on any disk.
  bool stepwise = false;
};

// Null when io_uring is missing or refused. Built on Linux only.
std::unique_ptr<ReadAhead> makeUringReadAhead(const UringReadAheadOptions& options = {});

}  // namespace plyfold
