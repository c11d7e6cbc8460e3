// The help text and the flag-error report of the built program: bytes, streams and statuses.

#include <gtest/gtest.h>

#include "support/expected_flags.h"
#include "support/run_program.h"

namespace {

using Args = std::vector<std::string>;

const std::string kUsage =
    "Usage:\n"
    "  plyfold [flags]\n"
    "\n"
    "Flags:\n" +
    e2e::expectedFlagRows();

// Built from kUsage, so it has to stay below it: constants in one file are initialized in order of
// definition.
const std::string kHelp =
    "Plyfold is a CLI application that allows you to search a directory for specific file types "
    "and concatenate their content into a single output file.\n"
    "\n" +
    kUsage;

// A tree in which direct mode would write all.txt, so a run that wrongly went
// on to the job shows.
class CliHelpTest : public ::testing::Test {
 protected:
  CliHelpTest() { tree.write("a.dart", "void main() {}\n"); }

  // Runs the program inside the tree, so a relative "-o all.txt" would land where the tests look
  // for it.
  e2e::RunResult run(const Args& args) {
    e2e::RunOptions options;
    options.cwd = tree.path();
    return e2e::runProgram(args, options);
  }

  // GoogleTest makes a new fixture for each test, but the cases looped over within one test share
  // this tree; a file written by one case would also fail those after it.
  e2e::TempDir tree;
};

// Help wins over positional arguments, a complete set of job flags and the question about "/". It
// also works at the end of a shorthand group ("-rh") and with true spelled as "1" or "T".
TEST_F(CliHelpTest, HelpFlagPrintsTheHelpAloneWhateverElseIsGiven) {
  const Args cases[] = {
      {"-h"},
      {"--help"},
      {"-h=true"},
      {"--help=1"},
      {"--help=T"},
      {"-rh"},
      {"x", "--help", "y"},
      {"-h", "-d", "src", "-e", ".dart"},
      {"-h", "-e", ".dart", "-o", "all.txt"},
      {"-e", ".dart", "-o", "all.txt", "--help", "--help=false", "-h"},
      {"-d", "/", "-e", ".dart", "-o", "all.txt", "-h"},  // no question either
  };
  for (const Args& args : cases) {
    const e2e::RunResult result = run(args);
    const std::string label = ::testing::PrintToString(args);
    EXPECT_EQ(result.out, kHelp) << label;
    EXPECT_EQ(result.err, "") << label;
    EXPECT_EQ(result.status, 0) << label;
    EXPECT_FALSE(tree.exists("all.txt")) << label;
  }
}

struct FlagErrorCase {
  Args args;
  // The bare message, without the "Error: " prefix that only standard error carries.
  std::string message;
};

// A flag error beats help in either order: both "--foo -h" and "-h --foo" report the unknown flag.
TEST_F(CliHelpTest, FlagErrorReportsOnBothStreamsAndRunsNothing) {
  const std::string invalidSyntax = " as a boolean: invalid syntax";
  // Shorthands are taken from a group one by one, and the report shows what is left of it: "-rx"
  // has used up r and names "-x", while "-xh" fails at once and names the whole group. "-r=" with
  // nothing after the sign is an unknown shorthand '=', yet "--remove-spaces=" is an empty value
  // that fails as a boolean. With both given, only the first error is reported. A control byte is
  // escaped inside the quotes but stays raw after "in".
  const FlagErrorCase cases[] = {
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x", "-h"}, "bad flag syntax: --=x"},
      {{"--foo"}, "unknown flag: --foo"},
      {{"--foo=1"}, "unknown flag: --foo"},
      {{"--foo", "-h"}, "unknown flag: --foo"},
      {{"-h", "--foo"}, "unknown flag: --foo"},
      {{"--version"}, "unknown flag: --version"},
      {{"--Dir", "src"}, "unknown flag: --Dir"},
      {{"--remove", "-e", ".dart", "-o", "all.txt"}, "unknown flag: --remove"},
      {{"-v"}, "unknown shorthand flag: 'v' in -v"},
      {{"-rx"}, "unknown shorthand flag: 'x' in -x"},
      {{"-r="}, "unknown shorthand flag: '=' in -="},
      {{"-xh"}, "unknown shorthand flag: 'x' in -xh"},
      {{"-\xc3\xa9"}, "unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9"},
      {{"-r\x01"}, "unknown shorthand flag: '\\x01' in -\x01"},
      {{"--out"}, "flag needs an argument: --out"},
      {{"-e", ".dart", "--dir"}, "flag needs an argument: --dir"},
      {{"-e"}, "flag needs an argument: 'e' in -e"},
      {{"-e", ".dart", "-o", "all.txt", "-rd"}, "flag needs an argument: 'd' in -d"},
      {{"--remove-spaces=yes"},
       "invalid argument \"yes\" for \"-r, --remove-spaces\" flag: parseBoolean: cannot read "
       "\"yes\"" +
           invalidSyntax},
      {{"-r=", "--remove-spaces="}, "unknown shorthand flag: '=' in -="},
      {{"--remove-spaces="},
       "invalid argument \"\" for \"-r, --remove-spaces\" flag: parseBoolean: cannot read \"\"" +
           invalidSyntax},
      {{"-r=\"on\"\t"},
       "invalid argument \"\\\"on\\\"\\t\" for \"-r, --remove-spaces\" flag: parseBoolean: cannot "
       "read \"\\\"on\\\"\\t\"" +
           invalidSyntax},
      {{"-h=no"},
       "invalid argument \"no\" for \"-h, --help\" flag: parseBoolean: cannot read \"no\"" +
           invalidSyntax},
  };
  for (const FlagErrorCase& c : cases) {
    const e2e::RunResult result = run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    // Standard error gets the prefixed message and the usage with one more line break; standard
    // output gets the message alone.
    EXPECT_EQ(result.err, "Error: " + c.message + "\n" + kUsage + "\n") << label;
    EXPECT_EQ(result.out, c.message + "\n") << label;
    EXPECT_EQ(result.status, 1) << label;
    EXPECT_FALSE(tree.exists("all.txt")) << label;
  }
}

}  // namespace
