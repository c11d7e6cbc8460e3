#include "concat/concatenate.h"

#include "concat/file_system.h"
#include "concat/job.h"

namespace plyfold {

Error concatenateFiles(const std::string& dir, const std::string& fileType,
                       const std::string& outputFile, bool removeSpaces) {
  const std::unique_ptr<FileSystem> fs = makeSystemFileSystem();
  return runConcatenation(*fs, dir, fileType, outputFile, removeSpaces);
}

}  // namespace plyfold
