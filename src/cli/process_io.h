#pragma once

// The process's own arguments and standard streams, as the rest of the program expects them:
// arguments in UTF-8 and output streams that pass bytes unchanged.

#include <string>
#include <vector>

namespace plyfold {

// The arguments after the program name, in UTF-8. On Windows they are taken from the wide
// command line, since argv holds them in the ANSI code page, which cannot hold every name.
std::vector<std::string> commandLineArguments(int argc, char* argv[]);

// Makes standard output and standard error write "\n" as the single byte it is. Windows' C
// runtime would write "\r\n" for it, so help and messages would differ from system to system.
// Does nothing where streams have no text mode.
void useBinaryStandardStreams();

}  // namespace plyfold
