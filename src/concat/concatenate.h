#pragma once

// The concatenation job: creates (or empties) the output file, walks the tree
// at dir depth-first with names in byte order, and appends one section
// "# <path>\n---\n<content>\n\n" for every file whose name ends in fileType.

#include <csignal>
#include <string>

#include "base/error.h"

namespace plyfold {

// Returns std::nullopt on success, else one line such as
// "error walking the directory: error reading file a/b.txt: open a/b.txt: ...".
Error concatenateFiles(const std::string& dir, const std::string& fileType,
                       const std::string& outputFile, bool removeSpaces);

// The same job, stopping at the next section boundary once *stop is set (by a signal handler):
// the output then holds every section finished and none begun, and the result is "stopped".
Error concatenateFilesWithStop(const std::string& dir, const std::string& fileType,
                               const std::string& outputFile, bool removeSpaces,
                               const volatile std::sig_atomic_t* stop);

}  // namespace plyfold
