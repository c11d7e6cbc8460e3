#include "concat/concatenate.h"

#include <algorithm>
#include <new>

#include "concat/descriptor_limit.h"
#include "concat/file_system.h"
#include "concat/job.h"
#include "concat/read_ahead_queue.h"

namespace plyfold {

namespace {

// The directories the walk holds open: about a quarter of the descriptors the process may
// still open, so the rest stay free for the output, the file being read, the rings, and the
// directories the read-ahead keeps (it sizes itself inside the limit too). Closed ancestors are
// opened again when the walk returns to them, so a small window only costs those opens.
size_t openDirectoryWindow() {
  const size_t most = WalkOptions{}.openDirectoryLimit;
  const std::optional<uint64_t> left = descriptorsLeft();
  if (!left) return most;
  return static_cast<size_t>(std::clamp<uint64_t>(*left / 4, 2, most));
}

}  // namespace

Error concatenateFiles(const std::string& dir, const std::string& fileType,
                       const std::string& outputFile, bool removeSpaces) {
  return concatenateFilesWithStop(dir, fileType, outputFile, removeSpaces, StopRequest{});
}

Error concatenateFilesWithStop(const std::string& dir, const std::string& fileType,
                               const std::string& outputFile, bool removeSpaces,
                               const StopRequest& stop) {
  // Under an address-space limit any of the job's buffers may be refused: the job then fails
  // with one line, like any other failure, instead of ending the process (the form runs it on
  // a thread of its own, where an escaped exception would end it too).
  try {
    const std::unique_ptr<FileSystem> fs = makeSystemFileSystem(stop);
    JobOptions options;
    options.stop = stop;
    options.walk.openDirectoryLimit = openDirectoryWindow();
    options.readAhead = [&stop] { return makeSystemReadAhead(stop); };
    options.writeBehind = makeSystemWriteBehind;
    return runConcatenation(*fs, dir, fileType, outputFile, removeSpaces, options);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
}

}  // namespace plyfold
