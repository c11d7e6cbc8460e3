/*
 * Copies argv's bytes unchanged, unchecked for UTF-8; an argc of 0 or 1 gives an empty list.
 */
#include "cli/process_io.h"

namespace plyfold {

std::vector<std::string> commandLineArguments(int argc, char* argv[]) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

}  // namespace plyfold
