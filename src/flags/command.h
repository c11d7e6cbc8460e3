#pragma once

// A command without subcommands: its description and flags, the help and
// usage texts generated from them, and one run of the parser over the
// process arguments with the help flag and the flag-error report.

#include <ostream>
#include <string>
#include <vector>

#include "base/message_stream.h"
#include "flags/flag_set.h"

namespace flags {

struct Command {
  std::string use;               // the use line; its first word is the command's name
  std::string shortDescription;  // one-line summary, shown when there is no long description
  std::string longDescription;   // the first paragraph of the help text
  FlagSet flags;

  std::string name() const;
};

// "Usage:\n  <use> [flags]\n\nFlags:\n<rows>" for the given flags. " [flags]" is
// left out when there are no flags or the use line already contains it, and so
// is the Flags section when there are no flags.
std::string usageText(const Command& command, const FlagSet& flags);

// The description (long, else short) with trailing white space removed, a line
// break and an empty line, then the usage text.
std::string helpText(const Command& command, const FlagSet& flags);

// The report written to standard error when parsing fails: "Error: <message>",
// the usage text and an empty line.
std::string errorReport(const std::string& message, const Command& command, const FlagSet& flags);

// The flags a run parses: the command's own and, unless it has a flag named help, the help
// flag ("-h, --help", boolean, "help for <name>", stored in *helpRequested); when another flag
// already has the letter h, the help flag has no one-letter name.
FlagSet flagsWithHelp(const Command& command, bool* helpRequested);

struct Execution {
  enum class Outcome { Run, HelpShown, FlagError };
  Outcome outcome = Outcome::Run;
  std::string message;  // for FlagError: the parser's message alone
};

// Parses args with flagsWithHelp, made just before parsing. A parse error writes errorReport to
// `err` (even when help was asked for too), with the message as `err` shows text from outside
// (escaped on a terminal); otherwise a true help flag writes helpText to `out`.
// Nothing else is written. Words such as "help" or "__complete" are plain
// positional arguments here: there are no subcommands, and a program that answers
// completion requests looks for them before it calls this.
Execution execute(const Command& command, const std::vector<std::string>& args, std::ostream& out,
                  plyfold::MessageStream& err);

}  // namespace flags
