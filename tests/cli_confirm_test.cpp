// The question before the root directory "/" is read, answered through a pipe.

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace {

const std::string kPrompt =
    "Warning: You're about to concatenate files from the root directory. Are you sure? (y/N): ";
const std::string kCancelled = "Operation cancelled.\n";

class CliConfirmTest : public ::testing::Test {
 protected:
  e2e::RunOptions withInput(const std::string& input) const {
    e2e::RunOptions options;
    options.cwd = cwd.path();
    options.input = input;
    return options;
  }

  e2e::RunResult run(const std::vector<std::string>& args, const std::string& input) {
    return e2e::runProgram(args, withInput(input));
  }

  e2e::TempDir cwd;
};

TEST_F(CliConfirmTest, AnythingButYDeclinesWithStatusZeroAndNoJob) {
  for (std::string answer : {"", "\n", "   \n", "\r\n", "yes\n", "n\n", "N\n", "no y\n", "\ny\n"}) {
    const e2e::RunResult result = run({"-d", "/", "-e", ".none", "-o", "all.txt"}, answer);
    EXPECT_EQ(result.out, kPrompt + kCancelled) << answer;
    EXPECT_EQ(result.err, "") << answer;
    EXPECT_EQ(result.status, 0) << answer;
    EXPECT_FALSE(cwd.exists("all.txt")) << answer;
  }
}

// Confirmed, direct mode goes on to the job on "/". The output lies in a
// missing directory, so the job stops before it walks anything.
TEST_F(CliConfirmTest, YConfirmsAndTheJobRunsOnTheRoot) {
  for (std::string answer : {"y\n", "Y\n", "  y more words\n", "\ty\r\n", "y"}) {
    const e2e::RunResult result = run({"-d", "/", "-e", ".none", "-o", "missing/all.txt"}, answer);
    EXPECT_TRUE(result.out.starts_with(kPrompt + "Error: error creating output file: "))
        << answer << ": " << result.out;
    EXPECT_EQ(result.status, 1) << answer;
  }
}

// The question comes before the mode is chosen, so it is asked before the form too.
TEST_F(CliConfirmTest, IsAskedBeforeTheForm) {
  const e2e::RunResult declined = run({"-d", "/"}, "n\n");
  EXPECT_EQ(declined.out, kPrompt + kCancelled);
  EXPECT_EQ(declined.status, 0);

  const e2e::RunResult confirmed = run({"-d", "/"}, "y\n");
  EXPECT_TRUE(confirmed.out.starts_with(kPrompt + "Error: ")) << confirmed.out;
  EXPECT_EQ(confirmed.status, 1);
}

// Standard input is read only up to the end of the answer line; what follows
// is left for the next program in the same shell.
TEST_F(CliConfirmTest, LeavesWhatFollowsTheAnswerLineOnStandardInput) {
  for (std::string answer : {"n", "  no thanks", "\r"}) {
    const e2e::RunResult result = e2e::runExecutable(
        "/bin/sh", {"-c", "\"$0\" -d / -e .none -o all.txt; cat", e2e::programPath()},
        withInput(answer + "\nREST\nMORE"));
    EXPECT_EQ(result.out, kPrompt + kCancelled + "REST\nMORE") << answer;
    EXPECT_EQ(result.status, 0) << answer;
  }
}

}  // namespace
