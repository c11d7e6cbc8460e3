// Fuzzes the argument parser with the command's own flags. The input is the argument list,
// the arguments separated by NUL bytes. Any list must parse without a crash, and what comes
// out must agree with itself: an error is a non-empty message of a known kind, a success's
// values parse back to themselves, and a run of the whole command reports exactly what the
// parser found.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "flags/command.h"
#include "flags/flag_set.h"

namespace {

struct Values {
  std::string dir;
  std::string ext;
  std::string out;
  bool removeSpaces = false;
  bool help = false;
  bool operator==(const Values&) const = default;
};

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "flag parser check failed: %s\n", what);
    std::abort();
  }
}

// The command's four flags bound to `values`, plus the help flag when asked for.
flags::FlagSet flagSet(Values& values, bool withHelp) {
  flags::FlagSet set;
  set.addText("dir", 'd', "Directory to search for files (default is current directory)",
              &values.dir);
  set.addText("ext", 'e', "File extension to search for", &values.ext);
  set.addText("out", 'o', "Output file name (optional)", &values.out);
  set.addBoolean("remove-spaces", 'r', "Remove all tabs and extra spaces from the content",
                 &values.removeSpaces);
  if (withHelp) set.addBoolean("help", 'h', "help for plyfold", &values.help);
  return set;
}

std::vector<std::string> splitAtNul(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  return args;
}

bool hasLineBreak(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg.find('\n') != std::string::npos) return true;
  }
  return false;
}

// Every message starts with one of the parser's fixed texts.
bool isKnownMessage(std::string_view message) {
  for (std::string_view prefix :
       {"bad flag syntax: ", "unknown flag: --",
        "unknown shorthand flag: ", "flag needs an argument: ", "invalid argument "}) {
    if (message.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

// True when `part` is `whole` with some elements left out, the rest in order.
bool isSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  size_t at = 0;
  for (const std::string& element : whole) {
    if (at < part.size() && part[at] == element) ++at;
  }
  return at == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = splitAtNul(data, size);

  Values parsed;
  const flags::FlagSet withHelp = flagSet(parsed, true);
  const flags::ParseResult result = withHelp.parse(args);

  if (result.error) {
    const std::string& message = *result.error;
    check(!message.empty(), "an error has a message");
    check(isKnownMessage(message), "the message is one of the parser's");
    // Arguments are quoted as typed, so a line break can only come from one of them.
    check(hasLineBreak(args) || message.find('\n') == std::string::npos, "the message is one line");
  } else {
    check(isSubsequence(result.positional, args), "positional arguments come from the input");

    // The values, written out as flags, parse back to the same values and positionals.
    std::vector<std::string> again = {"--dir=" + parsed.dir, "-e", parsed.ext, "--out", parsed.out};
    again.push_back(parsed.removeSpaces ? "-r=true" : "--remove-spaces=false");
    again.push_back(parsed.help ? "-h" : "--help=0");
    again.push_back("--");
    again.insert(again.end(), result.positional.begin(), result.positional.end());
    Values reparsed;
    const flags::ParseResult second = flagSet(reparsed, true).parse(again);
    check(!second.error, "the values parse again");
    check(reparsed == parsed, "the values round-trip");
    check(second.positional == result.positional, "the positional arguments round-trip");
  }

  // The whole command: help flag added by execute(), the report or help on the streams.
  Values viaCommand;
  flags::Command command;
  command.use = "plyfold";
  command.longDescription = "Plyfold gathers files.";
  command.flags = flagSet(viaCommand, false);
  std::ostringstream out;
  std::stringbuf errText;
  plyfold::MessageStream err(&errText, false);  // a pipe: the report keeps the arguments' bytes
  const flags::Execution execution = flags::execute(command, args, out, err);
  Values forTexts;
  const flags::FlagSet textFlags = flagSet(forTexts, true);
  if (result.error) {
    check(execution.outcome == flags::Execution::Outcome::FlagError, "an error is reported");
    check(execution.message == *result.error, "the report carries the parser's message");
    check(errText.str() == flags::errorReport(*result.error, command, textFlags),
          "the report goes to the error stream");
    check(out.str().empty(), "nothing else is printed");
  } else if (parsed.help) {
    check(execution.outcome == flags::Execution::Outcome::HelpShown, "help is shown");
    check(out.str() == flags::helpText(command, textFlags), "the help text is printed");
    check(errText.str().empty(), "no report with the help");
  } else {
    check(execution.outcome == flags::Execution::Outcome::Run, "the action runs");
    check(out.str().empty() && errText.str().empty(), "a run prints nothing itself");
    check(viaCommand.dir == parsed.dir && viaCommand.ext == parsed.ext &&
              viaCommand.out == parsed.out && viaCommand.removeSpaces == parsed.removeSpaces,
          "the command's variables hold the parsed values");
  }
  return 0;
}
