#pragma once

// The concatenation job over any file system: creates the output, walks the tree and writes a
// section "# <path>\n---\n<content>\n\n" for every file whose name ends in the suffix.
// concatenateFiles() runs it on the system's file layer; tests run it on an in-memory one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "concat/file_system.h"
#include "concat/stop_request.h"
#include "concat/walk.h"

namespace plyfold {

struct JobOptions {
  WalkOptions walk;
  // Sections are gathered in a buffer of this size and written in one call.
  size_t outputBuffer = size_t{256} << 10;
  // Contents are read in pieces of this size when they do not go straight into the buffer.
  size_t readChunk = size_t{64} << 10;
  // Plain contents at least this large are copied by the kernel, file to file.
  uint64_t kernelCopyThreshold = uint64_t{32} << 10;
  // Finished sections wait in the buffer at most about this long (milliseconds), so that
  // whoever reads the output while the job runs sees them.
  uint64_t longestWait = 100;
  // Milliseconds on a clock that only goes forward (the system's monotonic one when empty).
  std::function<uint64_t()> clock;
  // Stops the job (requested by a signal handler): at the next section boundary, or at once
  // where the job waits, taking back the section it had begun.
  StopRequest stop;
};

// What the job returns when the stop was requested while it ran.
inline constexpr char kJobStopped[] = "stopped";

// The output file holds the sections in walk order when the job returns, on success and on
// failure alike (a section whose content could not be read is taken back whole). A job told to
// stop leaves every section it finished and none it had begun (an output that cannot be cut
// back keeps what it already took), and returns kJobStopped. Before every wait that may last (a
// file the read-ahead has not fetched yet, a file opened and read in turn, a directory opened
// and listed) the finished sections are written out, so none waits in memory meanwhile.
Error runConcatenation(FileSystem& fs, const std::string& dir, const std::string& fileType,
                       const std::string& outputFile, bool removeSpaces,
                       const JobOptions& options = {});

}  // namespace plyfold
