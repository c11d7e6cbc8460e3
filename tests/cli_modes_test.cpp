// Which way the built program goes for a command line: direct mode and the
// file it writes, or the interactive form, and the exit status of each.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/run_program.h"

namespace {

using Args = std::vector<std::string>;

const std::string kDone = "File concatenation completed successfully!\n";

// Sections of the fixture tree below, as direct mode writes them.
const std::string kAllDart = "# a.dart\n---\none  two\nthree\n\n\n# src/b.dart\n---\nb\n\n\n";
const std::string kAllDartCompact = "# a.dart\n---\none two three\n\n# src/b.dart\n---\nb\n\n";
const std::string kSrcDart = "# src/b.dart\n---\nb\n\n\n";

class CliModesTest : public ::testing::Test {
 protected:
  CliModesTest() {
    tree.write("a.dart", "one  two\nthree\n");
    tree.write("src/b.dart", "b\n");
    tree.write("src/c.txt", "c\n");
  }

  e2e::RunResult run(const Args& args) {
    e2e::RunOptions options;
    options.cwd = tree.path();
    return e2e::runProgram(args, options);
  }

  e2e::TempDir tree;
};

struct DirectCase {
  Args args;
  std::string written;  // content of all.txt
};

TEST_F(CliModesTest, DirectModeRunsTheJobWithTheParsedValues) {
  const DirectCase cases[] = {
      {{"-e", ".dart", "-o", "all.txt"}, kAllDart},
      {{"--ext=.dart", "--out=all.txt"}, kAllDart},
      {{"x", "-e", ".dart", "y", "-o", "all.txt", "z"}, kAllDart},
      {{"help", "-e", ".dart", "-o", "all.txt"}, kAllDart},
      {{"--dir=", "-e", ".dart", "-o", "all.txt"}, kAllDart},
      {{"--help=false", "-e.dart", "-oall.txt"}, kAllDart},
      {{"--ext", ".txt", "--ext", ".dart", "-o", "all.txt"}, kAllDart},
      {{"-d", "src", "-e", ".dart", "-o", "all.txt"}, kSrcDart},
      {{"-dsrc", "-e", ".dart", "-o", "all.txt"}, kSrcDart},
      {{"-d=src", "-e=.dart", "-o=all.txt"}, kSrcDart},
      {{"-rd", "src", "-e", ".dart", "-o", "all.txt"}, "# src/b.dart\n---\nb\n\n"},
      {{"-r", "-e", ".dart", "-o", "all.txt"}, kAllDartCompact},
      {{"--remove-spaces=True", "-e", ".dart", "-o", "all.txt"}, kAllDartCompact},
      {{"-r", "false", "-e", ".dart", "-o", "all.txt"}, kAllDartCompact},
      {{"-r=false", "-e", ".dart", "-o", "all.txt"}, kAllDart},
      {{"-r", "--remove-spaces=0", "-e", ".dart", "-o", "all.txt"}, kAllDart},
      {{"-e", ".md", "-o", "all.txt"}, ""},
  };
  for (const DirectCase& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    const e2e::RunResult result = run(c.args);
    EXPECT_EQ(result.out, kDone) << label;
    EXPECT_EQ(result.err, "") << label;
    EXPECT_EQ(result.status, 0) << label;
    ASSERT_TRUE(tree.exists("all.txt")) << label;
    EXPECT_EQ(tree.read("all.txt"), c.written) << label;
    std::filesystem::remove(tree.path() + "/all.txt");
  }
}

TEST_F(CliModesTest, DirectModeJobErrorIsPrintedWithStatusOne) {
  const struct {
    Args args;
    std::string prefix;
  } cases[] = {
      // -d= gives the directory "=", which does not exist.
      {{"-d=", "-e", ".dart", "-o", "all.txt"}, "Error: error walking the directory: "},
      {{"-e", ".dart", "-o", "missing/all.txt"}, "Error: error creating output file: "},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    const e2e::RunResult result = run(c.args);
    EXPECT_TRUE(result.out.starts_with(c.prefix)) << label << ": " << result.out;
    EXPECT_TRUE(result.out.ends_with("\n")) << label;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << label;
    EXPECT_EQ(result.err, "") << label;
    EXPECT_EQ(result.status, 1) << label;
  }
}

// Without both --ext and --out the form runs. The test runner gives it no
// terminal, so it ends with an error of its run: status 1 and one "Error: "
// line, and neither the job nor the help has run.
TEST_F(CliModesTest, WithoutExtAndOutTheFormRuns) {
  const Args cases[] = {
      {},
      {"--ext", ".dart"},
      {"--out", "all.txt"},
      {"-e", ".dart", "-o", ""},
      {"-e", "", "-o", "all.txt"},
      {"-r", "-d", "src"},
      {"help"},
      {"completion"},
      {"x", "__complete"},  // only the first word asks for completion
      {"-r", "__complete"},
      {"x", "y"},
      {"--", "-h"},
      {"--", "-e", ".dart", "-o", "all.txt"},
      {"--help=false"},
      {"--dir", "--ext", ".dart", "-o", "all.txt"},  // the directory is "--ext"
      {"-d", "//"},                                  // only "/" itself is asked about
      {"-d", "/."},
      {"-d", "\\"},
  };
  for (const Args& args : cases) {
    const std::string label = ::testing::PrintToString(args);
    const e2e::RunResult result = run(args);
    EXPECT_TRUE(result.out.starts_with("Error: ")) << label << ": " << result.out;
    EXPECT_EQ(result.out.find("Usage:"), std::string::npos) << label;
    EXPECT_EQ(result.err, "") << label;
    EXPECT_EQ(result.status, 1) << label;
    EXPECT_FALSE(tree.exists("all.txt")) << label;
  }
}

}  // namespace
