// The built program under the resource limits a shell can set (ulimit): too little address
// space, a largest file size, few descriptors. Each run must end with the sections or with one
// error line and status 1, never by a signal.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "concat/testing/section.h"
#include "support/run_program.h"

namespace {

using e2e::runExecutable;
using e2e::RunOptions;
using e2e::RunResult;
using e2e::TempDir;

using plyfold::section;

const char kSuccess[] = "File concatenation completed successfully!\n";

// Runs the program in dir under the limits, given as ulimit commands ("ulimit -v 8000").
RunResult runLimited(const TempDir& dir, const std::string& limits,
                     const std::vector<std::string>& args) {
  std::vector<std::string> words = {"-c", limits + "; exec \"$0\" \"$@\"", e2e::programPath()};
  words.insert(words.end(), args.begin(), args.end());
  RunOptions options;
  options.cwd = dir.path();
  return runExecutable("/bin/sh", words, options);
}

// Whether limits on the program's own process are what the test sees: not under the sanitizers,
// which reserve terabytes of address space, nor under an emulator, whose process it would be.
bool limitsReachTheProgram() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#else
  return e2e::programPath().find("/emulated/") == std::string::npos;
#endif
}

// A few small files: the job's own needs are small, and the read-ahead's buffers (128 files of
// 32 KiB once io_uring is there) are most of what it could take. Where the job could run
// without them, up to 8 MiB above, it writes every section: the read-ahead takes fewer or none.
// Just below, the job fails with one line. A refused allocation never ends it by a signal.
TEST(Limits, AddressSpaceShortOfTheReadAheadsBuffers) {
  if (!limitsReachTheProgram()) GTEST_SKIP() << "address-space limits do not reach the program";
  TempDir dir;
  std::string expected;
  for (const char* name : {"a.c", "b.c", "sub/c.c"}) {
    dir.write(name, std::string("int ") + name[0] + ";\n");
    expected += section(name, std::string("int ") + name[0] + ";\n");
  }
  const std::vector<std::string> args = {"-e", ".c", "-o", "out.txt"};
  const auto check = [&](const RunResult& r, const std::string& limits) {
    SCOPED_TRACE(limits);
    EXPECT_EQ(r.err, "");
    if (r.status == 0) {
      EXPECT_EQ(r.out, kSuccess);
      EXPECT_EQ(dir.read("out.txt"), expected);
    } else {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_EQ(r.out, "Error: out of memory\n");
    }
  };

  // What the job needs without the read-ahead, to 64 KiB: under a descriptor limit of 60 the
  // file layer does not start it.
  constexpr long kStep = 64;  // KiB
  const auto enoughWithoutReadAhead = [&](long kib) {
    return runLimited(dir, "ulimit -n 60; ulimit -v " + std::to_string(kib), args).status == 0;
  };
  long low = 0;
  long high = 256 * 1024;
  ASSERT_TRUE(enoughWithoutReadAhead(high));
  while (high - low > kStep) {
    const long middle = (low + high) / 2;
    (enoughWithoutReadAhead(middle) ? high : low) = middle;
  }
  // Just below it the job is short of memory itself: nothing falls back, one line says so.
  const std::string shortLimits = "ulimit -n 60; ulimit -v " + std::to_string(high - kStep);
  const RunResult shortOfMemory = runLimited(dir, shortLimits, args);
  EXPECT_EQ(shortOfMemory.status, 1);
  check(shortOfMemory, shortLimits);

  for (long kib = high; kib <= high + 8 * 1024; kib += 2 * kStep) {
    const std::string limits = "ulimit -v " + std::to_string(kib);
    const RunResult r = runLimited(dir, limits, args);
    EXPECT_EQ(r.status, 0) << limits;
    check(r, limits);
  }
}

// Past the largest file the process may write (ulimit -f, in blocks of 512 bytes in a POSIX
// shell), the output's write fails as on a full disk, wherever it falls: in a header, in a
// content written from memory or copied by the kernel. The message names the output and the
// reason, and the output holds the bytes written before, instead of the process ending by
// SIGXFSZ without a word.
TEST(Limits, OutputPastTheLargestFileSize) {
  struct Case {
    const char* title;
    std::vector<std::pair<std::string, size_t>> files;  // name, size
    int blocks;
    const char* failure;
  };
  const Case cases[] = {
      {.title = "in a content",
       .files = {{"a.c", 3000}},
       .blocks = 1,
       .failure = "error writing file content to output file"},
      // The first section is 507 bytes: the limit falls in the second header.
      {.title = "in a header",
       .files = {{"a.c", 495}, {"b.c", 100}},
       .blocks = 1,
       .failure = "error writing to output file"},
      {.title = "in a kernel copy",
       .files = {{"big.c", 40000}},
       .blocks = 8,
       .failure = "error writing file content to output file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    std::string expected;
    for (const auto& [name, size] : c.files) {
      const std::string content(size, name[0]);
      dir.write(name, content);
      expected += section(name, content);
    }
    const RunResult r =
        runLimited(dir, "ulimit -f " + std::to_string(c.blocks), {"-e", ".c", "-o", "out.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("Error: error walking the directory: ") + c.failure +
                         ": write out.txt: file too large\n");
    EXPECT_EQ(r.err, "");
    const std::string written = dir.read("out.txt");
    EXPECT_LE(written.size(), static_cast<size_t>(c.blocks) * 512);
    EXPECT_EQ(written, expected.substr(0, written.size()));
  }
}

// A tree 40 levels deep under few descriptors: the walk holds only as many directories open as
// the limit leaves room for, and opens closed ancestors again on its way back, so each file,
// met on the way down (a.c) or on the way back up (f.c after each level's deeper directory),
// gets its section in walk order.
TEST(Limits, DeepTreeUnderFewDescriptors) {
  TempDir dir;
  std::string expected = section("t/a.c", "top\n");
  dir.write("t/a.c", "top\n");
  std::string path = "t";
  std::vector<std::string> onTheWayBack;
  for (int depth = 1; depth <= 40; ++depth) {
    path += "/d" + std::to_string(depth);
    if (depth == 1 || depth == 2 || depth % 7 == 0 || depth == 40) {
      const std::string content = "depth " + std::to_string(depth) + "\n";
      dir.write(path + "/f.c", content);
      onTheWayBack.insert(onTheWayBack.begin(), section(path + "/f.c", content));
    }
  }
  for (const std::string& s : onTheWayBack) expected += s;
  for (const int descriptors : {16, 12}) {
    SCOPED_TRACE(descriptors);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtime opens a pipe of its own to check memory (the vptr check among
    // them): at 12 it finds none left, where the job alone fits.
    if (descriptors < 16) continue;
#endif
    const RunResult r = runLimited(dir, "ulimit -n " + std::to_string(descriptors),
                                   {"-d", "t", "-e", ".c", "-o", "out.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kSuccess);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("out.txt"), expected);
  }
}

}  // namespace
