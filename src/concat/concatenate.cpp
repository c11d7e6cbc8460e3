#include "concat/concatenate.h"

#include "concat/file_system.h"
#include "concat/job.h"

namespace plyfold {

Error concatenateFiles(const std::string& dir, const std::string& fileType,
                       const std::string& outputFile, bool removeSpaces) {
  return concatenateFilesWithStop(dir, fileType, outputFile, removeSpaces, nullptr);
}

Error concatenateFilesWithStop(const std::string& dir, const std::string& fileType,
                               const std::string& outputFile, bool removeSpaces,
                               const volatile std::sig_atomic_t* stop) {
  const std::unique_ptr<FileSystem> fs = makeSystemFileSystem();
  JobOptions options;
  options.stop = stop;
  return runConcatenation(*fs, dir, fileType, outputFile, removeSpaces, options);
}

}  // namespace plyfold
