/*
 * Both entry points end in runConcatenation over a file layer made for that one call; the one
 * without a stop passes a default StopRequest.
 */
#include "concat/concatenate.h"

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
  const std::unique_ptr<FileSystem> fs = makeSystemFileSystem(stop);
  JobOptions options;
  // The job needs the stop as well as the file layer, whose waits end on it.
  options.stop = stop;
  return runConcatenation(*fs, dir, fileType, outputFile, removeSpaces, options);
}

}  // namespace plyfold
