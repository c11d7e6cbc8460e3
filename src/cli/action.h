#pragma once

// The command's action and the command-line run around it: parse, then help,
// flag-error report or action, each ending in an exit status.

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/message_stream.h"

namespace plyfold {

// The option values the action works on.
struct Options {
  std::string dir;
  std::string fileType;
  std::string outputFile;
  bool removeSpaces = false;

  friend bool operator==(const Options&, const Options&) = default;
};

// The action's side effects, passed in so that tests can drive it.
struct ActionServices {
  // Asks before the root directory "/" is read; true goes on.
  std::function<bool()> confirmRootDirectory;
  // The job: dir, fileType, outputFile, removeSpaces.
  std::function<Error(const std::string&, const std::string&, const std::string&, bool)>
      concatenateFiles;
  // Runs the interactive form until it quits; an error only when the run itself fails.
  std::function<Error()> runForm;
};

// An empty dir means "."; exactly "/" is confirmed first (a refusal ends with
// status 0). With both fileType and outputFile set the job runs at once and one
// line on `out` reports it, its names escaped when `out` is a terminal;
// otherwise the form runs, and none of the options reach it. Returns the exit
// status: 1 after a job error (direct mode) or a failed form run, else 0.
int runAction(Options options, const ActionServices& services, MessageStream& out);

// Parses args for rootCmd. A flag error writes the report to `err`, then the
// message alone on `out`, and gives status 1; the help flag writes the help to
// `out` and gives 0; otherwise the action runs on the option variables.
int executeRootCmd(const std::vector<std::string>& args, MessageStream& out, MessageStream& err,
                   const ActionServices& services);

}  // namespace plyfold
