#pragma once

// The concatenation job: creates (or empties) the output file, walks the tree
// at dir depth-first with names in byte order, and appends one section
// "# <path>\n---\n<content>\n\n" for every file whose name ends in fileType.

#include <string>

#include "base/error.h"
#include "concat/stop_request.h"

namespace plyfold {

// Returns std::nullopt on success, else one line such as
// "error walking the directory: error reading file a/b.txt: open a/b.txt: ...".
Error concatenateFiles(const std::string& dir, const std::string& fileType,
                       const std::string& outputFile, bool removeSpaces);

// The same job, stopping once the stop is requested (by a signal handler), wherever it waits:
// the output then holds every section finished and none begun (an output that cannot be cut
// back, such as a pipe, keeps what it already took), and the result is "stopped".
Error concatenateFilesWithStop(const std::string& dir, const std::string& fileType,
                               const std::string& outputFile, bool removeSpaces,
                               const StopRequest& stop);

}  // namespace plyfold
