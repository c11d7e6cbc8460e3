#include "concat/concatenate.h"

#include <new>

#include "concat/file_system.h"
#include "concat/job.h"

namespace plyfold {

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
    return runConcatenation(*fs, dir, fileType, outputFile, removeSpaces, options);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
}

}  // namespace plyfold
