/*
 * Builds a command's help and usage texts and runs its flag parser once. The texts nest: both the
 * help and the error report end with the usage text, made from the same flag set that was parsed,
 * so an added help flag shows up in its rows.
 */
#include "flags/command.h"

namespace flags {
namespace {

std::string trimRight(std::string text) {
  const std::size_t end = text.find_last_not_of(" \t\r\n\v\f");
  // Text that is all white space gives npos and is erased from 0, leaving it empty.
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace

// Without a space, find gives npos and substr returns the whole use line.
std::string Command::name() const { return use.substr(0, use.find(' ')); }

std::string usageText(const Command& command, const FlagSet& flags) {
  const bool hasFlags = !flags.all().empty();
  std::string text = "Usage:\n  " + command.use;
  if (hasFlags && command.use.find("[flags]") == std::string::npos) text += " [flags]";
  text += "\n";
  if (hasFlags) text += "\nFlags:\n" + flags.helpRows();
  return text;
}

std::string helpText(const Command& command, const FlagSet& flags) {
  const std::string& description =
      command.longDescription.empty() ? command.shortDescription : command.longDescription;
  return trimRight(description) + "\n\n" + usageText(command, flags);
}

std::string errorReport(const std::string& message, const Command& command, const FlagSet& flags) {
  return "Error: " + message + "\n" + usageText(command, flags) + "\n";
}

FlagSet flagsWithHelp(const Command& command, bool* helpRequested) {
  FlagSet flags = command.flags;
  if (flags.find("help") == nullptr) {
    // '\0' stands for no one-letter name, which leaves -h to the command's own flag.
    const char letter = flags.findShorthand('h') == nullptr ? 'h' : '\0';
    flags.addBoolean("help", letter, "help for " + command.name(), helpRequested);
  }
  return flags;
}

Execution execute(const Command& command, const std::vector<std::string>& args, std::ostream& out,
                  plyfold::MessageStream& err) {
  // A copy, so that the help flag and its variable live only for this run.
  bool helpRequested = false;
  const bool addHelp = command.flags.find("help") == nullptr;
  // Parsing writes through the pointer handed over here, so helpRequested has to outlive the flag
  // set.
  const FlagSet flags = flagsWithHelp(command, &helpRequested);

  ParseResult parsed = flags.parse(args);
  Execution execution;
  // The error is tested first, so it wins even when -h came before the bad flag. The report gets
  // the message in its displayable form, while the caller gets it as the parser made it.
  if (parsed.error) {
    err << errorReport(err.shown(*parsed.error), command, flags);
    execution.outcome = Execution::Outcome::FlagError;
    execution.message = *parsed.error;
  } else if (addHelp && helpRequested) {
    out << helpText(command, flags);
    execution.outcome = Execution::Outcome::HelpShown;
  }
  return execution;
}

}  // namespace flags
