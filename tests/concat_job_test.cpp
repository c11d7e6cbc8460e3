// The concatenation job through the built program's direct mode: the output bytes, the
// message and status for success and for failures.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "concat/testing/section.h"
#include "support/run_program.h"

namespace {

using e2e::runProgram;
using e2e::TempDir;

using plyfold::section;

const char kSuccess[] = "File concatenation completed successfully!\n";

// The working directory is the test's own tree, so relative paths in the arguments, the section
// headers and the expected messages never contain the temporary path.
e2e::RunOptions in(const TempDir& dir, int timeoutSeconds = 30) {
  e2e::RunOptions options;
  options.cwd = dir.path();
  options.timeoutSeconds = timeoutSeconds;
  return options;
}

TEST(ConcatJobTest, WalksTheWorkingDirectoryIncludingItsOwnOutput) {
  TempDir dir;
  dir.write("b.txt", "two");
  dir.write("a.txt", "one\n");
  dir.write("sub/c.txt", "three\r\n");
  dir.write("notes.md", "not matched");
  // Without -d the walk starts at the working directory, and the headers carry bare names such as
  // a.txt.
  const auto result = runProgram({"-e", ".txt", "-o", "all.txt"}, in(dir));
  EXPECT_EQ(result.out, kSuccess);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // all.txt sorts between a.txt and b.txt, and holds what was written before it.
  const std::string a = section("a.txt", "one\n");
  // The nested section requires that a.txt's section has already reached the file when the walk
  // opens all.txt to read it.
  EXPECT_EQ(dir.read("all.txt"), a + section("all.txt", a) + section("b.txt", "two") +
                                     section("sub/c.txt", "three\r\n"));
}

TEST(ConcatJobTest, DirectoryFlagAndCompaction) {
  TempDir dir;
  dir.write("src/a.txt", "  one\ttwo  \n\n three \n");
  dir.write("src/b.txt", "\n\t\n");
  const auto result = runProgram({"-r", "-d", "./src", "-e", ".txt", "-o", "out.log"}, in(dir));
  EXPECT_EQ(result.out, kSuccess);
  EXPECT_EQ(result.status, 0);
  // The tab goes without leaving a space, so "one\ttwo" becomes "onetwo"; the line breaks and
  // spaces before "three" shrink to one space, and both ends are trimmed. A file of nothing but
  // whitespace still gets its header, and "./src" appears as "src".
  EXPECT_EQ(dir.read("out.log"), section("src/a.txt", "onetwo three") + section("src/b.txt", ""));
}

TEST(ConcatJobTest, FailuresArePrintedWithStatusOne) {
  TempDir dir;
  dir.write("src/a.txt", "A");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // /dev/full opens normally and refuses the write, so that failure surfaces through the walk and
  // carries both prefixes, while a missing parent directory already fails at creation.
  const Case cases[] = {
      {{"-d", "missing", "-e", ".txt", "-o", "out"},
       "Error: error walking the directory: lstat missing: no such file or directory\n"},
      {{"-d", "src", "-e", ".txt", "-o", "no/out"},
       "Error: error creating output file: open no/out: no such file or directory\n"},
      {{"-d", "src", "-e", ".txt", "-o", "/dev/full"},
       "Error: error walking the directory: error writing to output file: write /dev/full: no "
       "space left on device\n"},
  };
  for (const Case& c : cases) {
    const auto result = runProgram(c.args, in(dir));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, 1) << c.out;
  }
}

TEST(ConcatJobTest, MatchedFifoEndsTheJobInsteadOfHanging) {
  TempDir dir;
  dir.write("src/a.txt", "A");
  // Nothing ever opens this FIFO for writing, so an ordinary blocking open for reading would wait
  // forever.
  ASSERT_EQ(mkfifo((dir.path() + "/src/pipe.txt").c_str(), 0644), 0);
  const auto result = runProgram({"-d", "src", "-e", ".txt", "-o", "out"}, in(dir, 10));
  EXPECT_EQ(result.out,
            "Error: error walking the directory: error reading file src/pipe.txt: read "
            "src/pipe.txt: not a regular file\n");
  EXPECT_EQ(result.status, 1);
  // a.txt sorts before pipe.txt, so its section was written before the failure and must remain.
  EXPECT_EQ(dir.read("out"), section("src/a.txt", "A"));
}

}  // namespace
