/*
 * Checks the parser by tables: each row is one argument list with the values or the error it must
 * give. The rows of a table share one FlagSet and its bound variables, which relies on parse
 * resetting the variables at its start. Other tests cover that reset, the boolean spellings and
 * the layout of the help rows. Where a message contains the boolean error, the expected text is
 * built with booleanSyntaxError, whose own wording is checked separately.
 */
#include "flags/flag_set.h"

#include <gtest/gtest.h>

namespace flags {
namespace {

using Args = std::vector<std::string>;

// Two text flags, two booleans and one flag without a one-letter name: enough
// to show every rule of the syntax.
class FlagSetTest : public ::testing::Test {
 protected:
  // "output" and "color" have defaults other than empty and false, so a reset that merely cleared
  // the variables would fail.
  FlagSetTest() {
    set.addText("name", 'n', "Name to use", &name);
    set.addText("output", 'o', "Where to write", &output, "out.txt");
    set.addBoolean("verbose", 'v', "Say more", &verbose);
    set.addBoolean("color", 'c', "Use colours", &color, true);
    set.addText("level", '\0', "How deep", &level);
  }

  // Holds pointers to the variables below, so it is meant for use within the fixture's lifetime.
  FlagSet set;
  // The start values differ from the flags' defaults, so the row with no arguments passes only if
  // parse writes the defaults.
  std::string name = "unset", output = "unset", level = "unset";
  bool verbose = true, color = false;
};

// What the bound variables must hold after parsing args. The level flag has no column, as no row
// sets it.
struct ValueCase {
  Args args;
  std::string name;
  std::string output;
  bool verbose;
  bool color;
  Args positional;
};

TEST_F(FlagSetTest, StoresValuesAndPositionalArguments) {
  // Many rows are pairs that differ in one detail. "-v=false" switches the flag off, while "-v"
  // "false" switches it on and leaves a positional word. "-n=" stores "=" because nothing follows
  // the sign, and "-n==" stores "=" because the first sign is the separator.
  const ValueCase cases[] = {
      {{}, "", "out.txt", false, true, {}},
      {{"--name", "a"}, "a", "out.txt", false, true, {}},
      {{"--name=a=b"}, "a=b", "out.txt", false, true, {}},
      {{"--name="}, "", "out.txt", false, true, {}},
      {{"--output", ""}, "", "", false, true, {}},
      {{"--name", "--verbose"}, "--verbose", "out.txt", false, true, {}},
      {{"--name", "-"}, "-", "out.txt", false, true, {}},
      {{"--verbose", "--color=false"}, "", "out.txt", true, false, {}},
      {{"-n", "a"}, "a", "out.txt", false, true, {}},
      {{"-n", "-v"}, "-v", "out.txt", false, true, {}},
      {{"-na"}, "a", "out.txt", false, true, {}},
      {{"-n=a"}, "a", "out.txt", false, true, {}},
      {{"-n="}, "=", "out.txt", false, true, {}},  // group of two: the rest is the value
      {{"-n=="}, "=", "out.txt", false, true, {}},
      {{"-vn", "a"}, "a", "out.txt", true, true, {}},
      {{"-vna"}, "a", "out.txt", true, true, {}},
      {{"-vnc"}, "c", "out.txt", true, true, {}},  // a text flag eats the rest of the group
      {{"-v=false"}, "", "out.txt", false, true, {}},
      {{"-v", "false"}, "", "out.txt", true, true, {"false"}},
      {{"-c=0", "-v=T"}, "", "out.txt", true, false, {}},
      {{"-vc=f"}, "", "out.txt", true, false, {}},
      {{"--name", "a", "--name", "b", "-nc"}, "c", "out.txt", false, true, {}},
      {{"-v", "--verbose=false"}, "", "out.txt", false, true, {}},
      {{"x", "-", "", "y"}, "", "out.txt", false, true, {"x", "-", "", "y"}},
      {{"x", "-n", "a", "y", "-v", "z"}, "a", "out.txt", true, true, {"x", "y", "z"}},
      {{"--", "-v", "--name", "--"}, "", "out.txt", false, true, {"-v", "--name", "--"}},
      {{"-n", "--", "-v"}, "--", "out.txt", true, true, {}},  // a value, not the terminator
      {{"help", "completion"}, "", "out.txt", false, true, {"help", "completion"}},
  };
  // A row needs no clean-up after it, since the next parse starts from the defaults and returns a
  // new result.
  for (const ValueCase& c : cases) {
    // Names the row in a failure, as the checks are the same for each.
    const std::string label = ::testing::PrintToString(c.args);
    const ParseResult result = set.parse(c.args);
    EXPECT_EQ(result.error, std::nullopt) << label;
    EXPECT_EQ(name, c.name) << label;
    EXPECT_EQ(output, c.output) << label;
    EXPECT_EQ(verbose, c.verbose) << label;
    EXPECT_EQ(color, c.color) << label;
    EXPECT_EQ(result.positional, c.positional) << label;
  }
}

TEST_F(FlagSetTest, AcceptsExactlyTheTwelveBooleanSpellings) {
  // verbose defaults to false, so true here must come from the spelling.
  for (std::string value : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_EQ(set.parse({"--verbose=" + value}).error, std::nullopt) << value;
    EXPECT_TRUE(verbose) << value;
  }
  for (std::string value : {"0", "f", "F", "FALSE", "false", "False"}) {
    // The flag is set to true first; otherwise the default false would pass without the second
    // value being read.
    EXPECT_EQ(set.parse({"--verbose=true", "-v=" + value}).error, std::nullopt) << value;
    EXPECT_FALSE(verbose) << value;
  }
  // These go to parseBoolean directly, which tells a refusal (nullopt) apart from a false value.
  for (std::string value : {"", "yes", "no", "tRUE", "2", " true", "on"}) {
    EXPECT_EQ(parseBoolean(value), std::nullopt) << value;
  }
}

// One argument list and the complete message expected for it.
struct ErrorCase {
  Args args;
  std::string error;
};

TEST_F(FlagSetTest, ReportsTheFirstErrorWithItsMessage) {
  const std::string syntax = ": invalid syntax";
  // "-vx" and "-xv" show that the message repeats the group from the unknown letter on, not the
  // whole argument. In "-v=" the sign has nothing after it, so v is taken as a bare boolean and
  // '=' is looked up as the next letter. The rows with several faults expect the first from the
  // left, and in "-x", "--", "-y" the terminator comes too late to matter.
  const ErrorCase cases[] = {
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=v"}, "bad flag syntax: --=v"},
      {{"--foo=1"}, "unknown flag: --foo"},
      {{"--Name", "a"}, "unknown flag: --Name"},
      {{"--nam", "a"}, "unknown flag: --nam"},
      {{"-vx"}, "unknown shorthand flag: 'x' in -x"},
      {{"-xv"}, "unknown shorthand flag: 'x' in -xv"},
      {{"-v="}, "unknown shorthand flag: '=' in -="},
      {{"-l", "1"}, "unknown shorthand flag: 'l' in -l"},  // --level has no letter
      {{"-v\xc3\xa9v"}, "unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9v"},
      {{"-\xff"}, "unknown shorthand flag: '\\xff' in -\xff"},
      {{"-\t"}, "unknown shorthand flag: '\\t' in -\t"},
      {{"--name"}, "flag needs an argument: --name"},
      {{"-v", "--output"}, "flag needs an argument: --output"},
      {{"-n"}, "flag needs an argument: 'n' in -n"},
      {{"-vn"}, "flag needs an argument: 'n' in -n"},
      {{"--verbose=yes"},
       "invalid argument \"yes\" for \"-v, --verbose\" flag: " + booleanSyntaxError("yes")},
      {{"-v=on"},
       "invalid argument \"on\" for \"-v, --verbose\" flag: " + booleanSyntaxError("on")},
      {{"--color="}, "invalid argument \"\" for \"-c, --color\" flag: " + booleanSyntaxError("")},
      {{"--verbose=a\"b\\"},
       R"(invalid argument "a\"b\\" for "-v, --verbose" flag: )" + booleanSyntaxError("a\"b\\")},
      {{"--foo", "--bar"}, "unknown flag: --foo"},
      {{"-n", "a", "--bar", "-x"}, "unknown flag: --bar"},
      {{"-x", "--", "-y"}, "unknown shorthand flag: 'x' in -x"},
  };
  for (const ErrorCase& c : cases) {
    // error is an optional compared with a string, so a parse without an error fails the check
    // too.
    EXPECT_EQ(set.parse(c.args).error, c.error) << ::testing::PrintToString(c.args);
  }
}

TEST_F(FlagSetTest, NamesAFlagWithoutLetterByItsLongNameOnly) {
  FlagSet quiet;
  bool value = false;
  // '\0' means no letter, so the message must say "--quiet" without a leading "-x, ".
  quiet.addBoolean("quiet", '\0', "Say less", &value);
  EXPECT_EQ(quiet.parse({"--quiet=maybe"}).error,
            "invalid argument \"maybe\" for \"--quiet\" flag: " + booleanSyntaxError("maybe"));
}

// Checks the parts of the message rather than its full wording. The tables above build their
// expected texts with the same function, so they would not notice if one of these parts were lost.
TEST(BooleanSyntaxError, NamesTheConversionAndTheQuotedValue) {
  const std::string message = booleanSyntaxError("ye\"s");
  EXPECT_NE(message.find("parseBoolean"), std::string::npos) << message;
  EXPECT_NE(message.find(R"("ye\"s")"), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with("invalid syntax")) << message;
}

TEST_F(FlagSetTest, StartsEveryParseFromTheDefaults) {
  // Gives four flags values other than their defaults, so the empty parse that follows has
  // something to undo.
  ASSERT_EQ(set.parse({"-v", "-c=false", "-n", "a", "-o", "b"}).error, std::nullopt);
  ASSERT_EQ(set.parse({}).error, std::nullopt);
  EXPECT_EQ(name, "");
  EXPECT_EQ(output, "out.txt");
  EXPECT_FALSE(verbose);
  EXPECT_TRUE(color);
}

TEST_F(FlagSetTest, HelpRowsAreSortedAlignedAndNoteDefaults) {
  // The rows come in name order although the fixture defines "name" first. The level row starts
  // with six spaces in place of a letter, and false and empty defaults get no note.
  EXPECT_EQ(set.helpRows(),
            "  -c, --color           Use colours (default true)\n"
            "      --level string    How deep\n"
            "  -n, --name string     Name to use\n"
            "  -o, --output string   Where to write (default \"out.txt\")\n"
            "  -v, --verbose         Say more\n");
}

TEST(FlagSetRows, SortByBytesAndTrimOnlyTheLastRow) {
  FlagSet set;
  std::string a, b, c;
  set.addText("b", 'b', "", &b);
  set.addText("B", 'B', "", &a);  // "B" sorts before "b" by bytes
  // Sets the width: its left part has 26 characters, so each row is padded to 29. The first two
  // rows keep that padding although their descriptions are empty, and the last one loses its 13
  // spaces.
  set.addText("a-long-name", 'a', "", &c);
  EXPECT_EQ(set.helpRows(),
            "  -B, --B string             \n"
            "  -a, --a-long-name string   \n"
            "  -b, --b string\n");
  // Without flags there is not even a line break.
  EXPECT_EQ(FlagSet().helpRows(), "");
}

}  // namespace
}  // namespace flags
