/*
 * Runs a small command through the parser and compares the outcome, the standard output text and
 * the error text with exact strings. The fixture holds the command, the variables its flags write
 * to and both output buffers, and tests change the command before running it. The help flag is not
 * among the fixture's flags: execute adds it for a run, which is why it appears in the expected
 * usage text.
 */
#include "flags/command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace flags {
namespace {

using Outcome = Execution::Outcome;

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() {
    command.use = "tool";
    command.shortDescription = "A tool";
    command.longDescription = "Tool does things.  \n";
    // dir is added before all, yet the expected rows list all first, so the rows do not follow the
    // order of adding.
    command.flags.addText("dir", 'd', "Where to look", &dir);
    command.flags.addBoolean("all", 'a', "Everything", &all);
  }

  Execution run(const std::vector<std::string>& args) {
    // Only the output is cleared between runs; dir and all keep what an earlier run in the same
    // test stored.
    out.str("");
    errText.str("");
    return execute(command, args, out, err);
  }

  Command command;
  std::string dir;
  bool all = false;
  std::ostringstream out;
  // Declared before err, which writes into it, so that it is constructed first and destroyed last.
  std::stringbuf errText;
  plyfold::MessageStream err{&errText, false};
};

const char kToolUsage[] =
    "Usage:\n"
    "  tool [flags]\n"
    "\n"
    "Flags:\n"
    "  -a, --all          Everything\n"
    "  -d, --dir string   Where to look\n"
    "  -h, --help         help for tool\n";

TEST_F(CommandTest, HelpFlagPrintsTheGeneratedHelpAndNothingElse) {
  // "-ah" sets two boolean flags in one word, and the last row shows that a positional argument
  // and a flag with a value do not stop the search for help.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"-h=true"}, {"--help=1"}, {"-ah"}, {"x", "-d", "src", "-h"}}) {
    const Execution e = run(args);
    EXPECT_EQ(e.outcome, Outcome::HelpShown) << ::testing::PrintToString(args);
    EXPECT_EQ(out.str(), std::string("Tool does things.\n\n") + kToolUsage);
    EXPECT_EQ(errText.str(), "");
  }
}

TEST_F(CommandTest, RunsWhenHelpIsOffOrComesAfterTheTerminator) {
  // In the first row the help flag is parsed but set to false; in the second, "-h" after "--" is a
  // positional argument.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help=false", "p"}, {"--", "-h"}}) {
    const Execution e = run(args);
    EXPECT_EQ(e.outcome, Outcome::Run);
    EXPECT_EQ(out.str() + errText.str(), "");
  }
}

TEST_F(CommandTest, FlagErrorWritesTheReportWithTheHelpRowAndWinsOverHelp) {
  // Both orders are tried, because help given before the bad flag must not hide the error.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--foo", "-h"}, {"-h", "--foo"}}) {
    const Execution e = run(args);
    EXPECT_EQ(e.outcome, Outcome::FlagError);
    EXPECT_EQ(e.message, "unknown flag: --foo");
    EXPECT_EQ(errText.str(), std::string("Error: unknown flag: --foo\n") + kToolUsage + "\n");
    EXPECT_EQ(out.str(), "");
  }
}

TEST_F(CommandTest, DescriptionFallsBackToTheSummaryAndUseLineKeepsItsOwnFlagsMark) {
  command.longDescription = "";
  command.use = "tool [flags] <dir>";
  // The command's flags are passed without going through flagsWithHelp, so no help row is
  // expected.
  EXPECT_EQ(helpText(command, command.flags),
            "A tool\n\nUsage:\n  tool [flags] <dir>\n\nFlags:\n"
            "  -a, --all          Everything\n"
            "  -d, --dir string   Where to look\n");
  EXPECT_EQ(usageText(Command{"bare", "", "", {}}, FlagSet()), "Usage:\n  bare\n");
}

TEST_F(CommandTest, OwnHelpFlagIsLeftToTheCommand) {
  bool ownHelp = false;
  // The letter is a capital H, so 'h' stays free, but no help flag is added and "-h" is unknown.
  command.flags.addBoolean("help", 'H', "Show the manual", &ownHelp);
  const Execution e = run({"--help"});
  EXPECT_EQ(e.outcome, Outcome::Run);
  EXPECT_TRUE(ownHelp);
  EXPECT_EQ(run({"-h"}).message, "unknown shorthand flag: 'h' in -h");
}

TEST_F(CommandTest, HelpFlagGoesWithoutALetterWhenHIsTaken) {
  bool hidden = false;
  command.flags.addBoolean("hidden", 'h', "Include hidden files", &hidden);
  run({"-h", "--help"});
  EXPECT_TRUE(hidden);
  // The leading line break and blanks pin the whole row, with empty space where the letter would
  // be.
  EXPECT_NE(out.str().find("\n      --help         help for tool\n"), std::string::npos)
      << out.str();
}

}  // namespace
}  // namespace flags
