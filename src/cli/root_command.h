#pragma once

// The command plyfold: its four option variables and its definition.

#include <string>

#include "flags/command.h"

namespace plyfold {

// Set by the parser, read by the command's action; empty or false until then.
extern std::string dir;         // --dir, -d: root of the walk
extern std::string fileType;    // --ext, -e: the suffix a file name must end with
extern std::string outputFile;  // --out, -o: the output file
extern bool removeSpaces;       // --remove-spaces, -r: compact each file's whitespace

// The one command: use line, descriptions and the four flags bound to the
// variables above. The parser adds -h, --help when it runs.
extern const flags::Command rootCmd;

}  // namespace plyfold
