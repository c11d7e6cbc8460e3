// Names from the walked tree in direct mode's error line: escaped on a terminal, where their
// control characters would act, and byte for byte in a pipe, where scripts read them.

#include "support/unsafe_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/pty_program.h"
#include "support/run_program.h"

namespace {

// A tree t that holds only a link named `name` to nothing: reading it fails, and the error
// carries the name twice.
void linkToNothing(const e2e::TempDir& dir, const std::string& name) {
  std::filesystem::create_directory(dir.path() + "/t");
  ASSERT_EQ(symlink("missing", (dir.path() + "/t/" + name).c_str()), 0);
}

std::string errorLine(const std::string& name) {
  return "Error: error walking the directory: error reading file t/" + name + ": open t/" + name +
         ": no such file or directory";
}

// What direct mode writes on a terminal for a link of that name that leads nowhere; its exit
// status is checked to be the failure's.
std::string terminalOutputFor(const e2e::UnsafeName& c) {
  e2e::TempDir dir;
  linkToNothing(dir, c.name);
  e2e::PtyOptions options;
  options.args = {"-d", "t", "-e", ".txt", "-o", "out.txt"};
  e2e::PtyProgram run(dir.path(), options);
  EXPECT_EQ(run.waitExit(), 1) << c.shown;
  return run.output();
}

TEST(UnsafeNames, DirectModeErrorLineOnATerminalIsPlainText) {
  for (const e2e::UnsafeName& c : e2e::unsafeNames()) {
    const std::string output = terminalOutputFor(c);
    // The terminal turns the line feed at the end into "\r\n"; nothing else is a control.
    EXPECT_EQ(output, errorLine(c.shown) + "\r\n");
    const std::string line = output.substr(0, output.size() - 2);
    EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char b) {
      return static_cast<unsigned char>(b) < 0x20 || b == 0x7f;
    })) << c.shown;
  }
}

// Characters that draw nothing, which would let a name pass for another on a terminal, are
// escaped there too; a joiner inside an emoji sequence is drawn, and stays.
TEST(UnsafeNames, DirectModeErrorLineOnATerminalShowsWhatDrawsNothing) {
  const e2e::UnsafeName cases[] = {
      {"a\u200b.txt", R"(a\u200b.txt)"},
      {"\ufeffbom\u2028.txt", R"(\ufeffbom\u2028.txt)"},
      {"tag\U000e0001.txt", R"(tag\U000e0001.txt)"},
      {"\U0001f468\u200d\U0001f469.txt", "\U0001f468\u200d\U0001f469.txt"},
  };
  for (const e2e::UnsafeName& c : cases) {
    EXPECT_EQ(terminalOutputFor(c), errorLine(c.shown) + "\r\n");
  }
}

TEST(UnsafeNames, DirectModeErrorLineInAPipeKeepsTheBytes) {
  for (const e2e::UnsafeName& c : e2e::unsafeNames()) {
    e2e::TempDir dir;
    linkToNothing(dir, c.name);
    e2e::RunOptions options;
    options.cwd = dir.path();
    const e2e::RunResult result =
        e2e::runProgram({"-d", "t", "-e", ".txt", "-o", "out.txt"}, options);
    EXPECT_EQ(result.status, 1) << c.shown;
    EXPECT_TRUE(result.out == errorLine(c.name) + "\n") << c.shown << " gave " << result.out;
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
