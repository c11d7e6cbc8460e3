// Writing the output behind through io_uring, on a real file: bytes written behind land in
// order with ordinary writes and cuts, at the file's own position, and a write behind that
// meets an obstacle leaves the rest to an ordinary write, which names it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "concat/file_system.h"
#include "concat/testing/disk_tree.h"
#include "concat/uring_write_behind.h"

namespace plyfold {
namespace {

class WriteBehindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tree_.root().empty());
    ASSERT_EQ(fs_->createOutput(tree_.at("out"), output_), std::nullopt);
    // qemu's user mode, old kernels and filters refuse io_uring: every write is then ordinary.
    if (!makeUringWriteBehind(STDERR_FILENO)) GTEST_SKIP() << "io_uring is not available here";
  }

  // An ordinary write of all of bytes.
  void writeOrdinarily(const std::string& bytes) {
    std::string cause;
    ASSERT_EQ(output_->write(bytes.data(), bytes.size(), cause), static_cast<long>(bytes.size()))
        << cause;
  }

  DiskTree tree_{DiskTree::memoryBackedTemp(), "write-behind"};
  std::unique_ptr<FileSystem> fs_ = makeSystemFileSystem();
  std::unique_ptr<OutputFile> output_;
};

TEST_F(WriteBehindTest, LandsInOrderWithOrdinaryWritesAndCuts) {
  const std::string large(3 << 20, 'L');  // several pages, more than one worker's bite
  std::string cause;
  writeOrdinarily("head|");
  ASSERT_TRUE(output_->startWriting(large.data(), large.size()));
  // It lands without being waited for (the bound only turns a hang into a failure).
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!output_->writingFinished() && std::chrono::steady_clock::now() < giveUp) {
  }
  EXPECT_TRUE(output_->writingFinished());
  EXPECT_EQ(output_->finishWriting(cause), static_cast<long>(large.size()));
  writeOrdinarily("|tail");
  ASSERT_EQ(output_->truncate(5 + large.size() + 1), std::nullopt);
  const std::string after = "after the cut";
  ASSERT_TRUE(output_->startWriting(after.data(), after.size()));
  EXPECT_EQ(output_->finishWriting(cause), static_cast<long>(after.size()));
  EXPECT_EQ(DiskTree::read(tree_.at("out")), "head|" + large + "|" + after);
}

TEST_F(WriteBehindTest, WhatMeetsAnObstacleIsLeftToAnOrdinaryWriteThatNamesIt) {
  // A limit on file sizes stands in for a full device; the signal it raises is ignored, so the
  // writes fail with EFBIG instead.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  small.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  const std::string bytes(100, 'b');
  std::string cause;
  ASSERT_TRUE(output_->startWriting(bytes.data(), bytes.size()));
  const long landed = output_->finishWriting(cause);
  // The rest as the output writer writes it: on until a write fails.
  long n = 0;
  for (long at = std::max(landed, 0L); n >= 0 && at < 100; at += n) {
    n = output_->write(bytes.data() + at, bytes.size() - at, cause);
  }

  setrlimit(RLIMIT_FSIZE, &before);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_GE(landed, 0);
  EXPECT_LE(landed, 10);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(cause, "write " + tree_.at("out") + ": file too large");
  EXPECT_EQ(DiskTree::read(tree_.at("out")), bytes.substr(0, 10));
}

TEST(WriteBehind, NotForAnOutputThatIsNoRegularFile) {
  std::unique_ptr<FileSystem> fs = makeSystemFileSystem();
  std::unique_ptr<OutputFile> output;
  ASSERT_EQ(fs->createOutput("/dev/null", output), std::nullopt);
  EXPECT_FALSE(output->startWriting("x", 1));
}

}  // namespace
}  // namespace plyfold
