#pragma once

// The concatenation job over any file system: creates the output, walks the tree and writes a
// section "# <path>\n---\n<content>\n\n" for every file whose name ends in the suffix.
// concatenateFiles() runs it on the system's file layer; tests run it on an in-memory one.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "concat/file_system.h"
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
};

// The output file holds the sections in walk order when the job returns, on success and on
// failure alike (a section whose content could not be read is taken back whole).
Error runConcatenation(FileSystem& fs, const std::string& dir, const std::string& fileType,
                       const std::string& outputFile, bool removeSpaces,
                       const JobOptions& options = {});

}  // namespace plyfold
