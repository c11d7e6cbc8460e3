#pragma once

// The process's own arguments, as the rest of the program expects them: in UTF-8.

#include <string>
#include <vector>

namespace plyfold {

// The arguments after the program name, in UTF-8. On Windows they are taken from the wide
// command line, since argv holds them in the ANSI code page, which cannot hold every name.
std::vector<std::string> commandLineArguments(int argc, char* argv[]);

}  // namespace plyfold
