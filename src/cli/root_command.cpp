#include "cli/root_command.h"

namespace plyfold {

// Defined before rootCmd, which points at them, in this one file so that their
// order of construction is fixed.
std::string dir;
std::string fileType;
std::string outputFile;
bool removeSpaces = false;

const flags::Command rootCmd = [] {
  flags::Command command;
  command.use = "plyfold";
  command.shortDescription = "A CLI tool to concatenate specific file types";
  command.longDescription =
      "Plyfold is a CLI application that allows you to search a directory for specific file "
      "types and concatenate their content into a single output file.";
  command.flags.addText("dir", 'd', "Directory to search for files (default is current directory)",
                        &dir);
  command.flags.addText("ext", 'e', "File extension to search for", &fileType);
  command.flags.addText("out", 'o', "Output file name (optional)", &outputFile);
  command.flags.addBoolean("remove-spaces", 'r',
                           "Remove all tabs and extra spaces from the content", &removeSpaces);
  return command;
}();

}  // namespace plyfold
