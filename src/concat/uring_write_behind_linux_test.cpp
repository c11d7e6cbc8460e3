// Writing the output behind through io_uring, on a real file: bytes written behind land in
// order with ordinary writes and cuts, at the file's own position, a write behind that meets an
// obstacle leaves the rest to an ordinary write, which names it, and the job's wait for a write
// behind goes on through signals and its stop.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "concat/file_system.h"
#include "concat/job.h"
#include "concat/read_ahead_queue.h"
#include "concat/testing/disk_tree.h"
#include "concat/testing/file_size_limit.h"
#include "concat/testing/section.h"

namespace plyfold {
namespace {

class WriteBehindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tree_.root().empty());
    ASSERT_EQ(fs_->createOutput(tree_.at("out"), output_), std::nullopt);
    behind_ = makeSystemWriteBehind(*output_);
    // qemu's user mode, old kernels and filters refuse io_uring: every write is then ordinary.
    if (!behind_) GTEST_SKIP() << "io_uring is not available here";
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
  std::unique_ptr<WriteBehind> behind_;
};

TEST_F(WriteBehindTest, LandsInOrderWithOrdinaryWritesAndCuts) {
  const std::string large(3 << 20, 'L');  // several pages, more than one worker's bite
  std::string cause;
  writeOrdinarily("head|");
  ASSERT_TRUE(behind_->start(large.data(), large.size()));
  // It lands without being waited for (the bound only turns a hang into a failure).
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!behind_->finished() && std::chrono::steady_clock::now() < giveUp) {
  }
  EXPECT_TRUE(behind_->finished());
  EXPECT_EQ(behind_->finish(cause), static_cast<long>(large.size()));
  writeOrdinarily("|tail");
  ASSERT_EQ(output_->truncate(5 + large.size() + 1), std::nullopt);
  const std::string after = "after the cut";
  ASSERT_TRUE(behind_->start(after.data(), after.size()));
  EXPECT_EQ(behind_->finish(cause), static_cast<long>(after.size()));
  EXPECT_EQ(DiskTree::read(tree_.at("out")), "head|" + large + "|" + after);
}

TEST_F(WriteBehindTest, WhatMeetsAnObstacleIsLeftToAnOrdinaryWriteThatNamesIt) {
  // A limit on file sizes stands in for a full device; the signal it raises is ignored, so the
  // writes fail with EFBIG instead.
  const std::string bytes(100, 'b');
  std::string cause;
  long landed = 0;
  long n = 0;
  {
    const FileSizeLimit limit(10);
    ASSERT_TRUE(limit.set());
    ASSERT_TRUE(behind_->start(bytes.data(), bytes.size()));
    landed = behind_->finish(cause);
    // The rest as the output writer writes it: on until a write fails.
    for (long at = std::max(landed, 0L); n >= 0 && at < 100; at += n) {
      n = output_->write(bytes.data() + at, bytes.size() - at, cause);
    }
  }
  EXPECT_GE(landed, 0);
  EXPECT_LE(landed, 10);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(cause, "write " + tree_.at("out") + ": file too large");
  EXPECT_EQ(DiskTree::read(tree_.at("out")), bytes.substr(0, 10));
}

// What the signal handler of WaitForAWriteBehind sees and does.
volatile std::sig_atomic_t stopFlag = 0;
volatile std::sig_atomic_t signalIsTheStop = 0;
volatile std::sig_atomic_t signalsInTheWait = 0;
volatile std::sig_atomic_t insideTheWait = 0;
int stopWakeEnd = -1;

void onSignal(int) {
  if (insideTheWait) signalsInTheWait = signalsInTheWait + 1;
  if (!signalIsTheStop || stopFlag) return;
  const int saved = errno;
  stopFlag = 1;
  (void)!::write(stopWakeEnd, "s", 1);
  errno = saved;
}

// The system's write behind, whose wait is interrupted by a signal every millisecond. It never
// says that a write has landed, so the job always waits for it.
class InterruptedWriteBehind final : public WriteBehind {
 public:
  InterruptedWriteBehind(std::unique_ptr<WriteBehind> inner, timer_t timer)
      : inner_(std::move(inner)), timer_(timer) {}
  bool start(const char* data, size_t size) override { return inner_->start(data, size); }
  bool finished() override { return false; }
  long finish(std::string& failure) override {
    const itimerspec every{.it_interval = {.tv_sec = 0, .tv_nsec = 1'000'000},
                           .it_value = {.tv_sec = 0, .tv_nsec = 1'000'000}};
    timer_settime(timer_, 0, &every, nullptr);
    insideTheWait = 1;
    const long n = inner_->finish(failure);
    insideTheWait = 0;
    const itimerspec never{};
    timer_settime(timer_, 0, &never, nullptr);
    return n;
  }

 private:
  std::unique_ptr<WriteBehind> inner_;
  timer_t timer_;
};

// The system's file layer, reading in turn, with a wait for the disk announced before each
// directory is opened, as on a cold disk: the job writes what it finished behind it.
class DirectoryWaits final : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  // No directory below the root comes from the kernel's caches.
  bool openDirectoryFromCache(DirectoryHandle parent, std::string_view name, bool followLink,
                              DirectoryHandle& out) override {
    return parent == kWorkingDirectory &&
           inner_.openDirectoryFromCache(parent, name, followLink, out);
  }
};

// The job waits for a write behind of 48 MiB (a file's section, handed over before the walk
// opened a directory) when it hands over the next, while signals come every millisecond: an
// interruption is no failure, and the wait goes on to the write's end. The one wait of the job
// that does not end on its stop: a stop among those signals is answered after it, at the next
// section boundary, and the output holds whole sections, the one written behind among them.
TEST_F(WriteBehindTest, WaitForAWriteBehindGoesOnThroughSignalsAndTheStop) {
  DiskTree tree(DiskTree::memoryBackedTemp(), "write-behind-job");
  ASSERT_FALSE(tree.root().empty());
  const std::string big(48 << 20, 'a');
  std::vector<std::string> sections = {
      section(tree.at("t/a.txt"), big), section(tree.at("t/d/b.txt"), "B"),
      section(tree.at("t/e/c.txt"), "C"), section(tree.at("t/z.txt"), "Z")};
  tree.write("t/a.txt", big);
  tree.write("t/d/b.txt", "B");
  tree.write("t/e/c.txt", "C");
  tree.write("t/z.txt", "Z");
  std::string all;
  std::vector<size_t> boundaries = {0};
  for (const std::string& s : sections) boundaries.push_back((all += s).size());

  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  stopWakeEnd = wake[1];
  struct sigaction handler {
  }, previous{};
  handler.sa_handler = onSignal;  // no SA_RESTART: the wait is interrupted
  ASSERT_EQ(sigaction(SIGUSR1, &handler, &previous), 0);
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGUSR1;
  timer_t timer{};
  ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &event, &timer), 0);

  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "the stop among the signals" : "signals that are no stop");
    stopFlag = 0;
    signalIsTheStop = stop;
    signalsInTheWait = 0;
    JobOptions options;
    options.outputBuffer = size_t{64} << 20;  // the large file's section fits whole
    options.kernelCopyThreshold = UINT64_MAX;
    options.stop = {.flag = &stopFlag, .wakeDescriptor = wake[0]};
    options.writeBehind = [timer](OutputFile& output) -> std::unique_ptr<WriteBehind> {
      std::unique_ptr<WriteBehind> inner = makeSystemWriteBehind(output);
      if (!inner) return nullptr;
      return std::make_unique<InterruptedWriteBehind>(std::move(inner), timer);
    };
    const std::unique_ptr<FileSystem> system = makeSystemFileSystem(options.stop);
    DirectoryWaits fs(*system);
    const Error result = runConcatenation(fs, tree.at("t"), ".txt", tree.at("out"), false, options);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under a sanitizer the job, slower there, may come to wait after the write has landed.
    if (signalsInTheWait == 0) GTEST_SKIP() << "the write behind landed before the job waited";
#endif
    ASSERT_GT(signalsInTheWait, 0) << "the write behind landed before the job waited for it";
    const std::string output = DiskTree::read(tree.at("out"));
    if (!stop) {
      EXPECT_EQ(result, std::nullopt);
      EXPECT_TRUE(output == all) << output.size() << " bytes of " << all.size();
    } else {
      EXPECT_EQ(result, kJobStopped);
      EXPECT_GE(output.size(), sections[0].size()) << "the bytes written behind are gone";
      EXPECT_LT(output.size(), all.size()) << "the stop was not answered";
      EXPECT_TRUE(std::find(boundaries.begin(), boundaries.end(), output.size()) !=
                  boundaries.end())
          << "ends inside a section, at byte " << output.size();
      EXPECT_TRUE(all.compare(0, output.size(), output) == 0) << "not a prefix of the sections";
    }
  }
  timer_delete(timer);
  sigaction(SIGUSR1, &previous, nullptr);
  close(wake[0]);
  close(wake[1]);
}

TEST(WriteBehind, NotForAnOutputThatIsNoRegularFile) {
  std::unique_ptr<FileSystem> fs = makeSystemFileSystem();
  std::unique_ptr<OutputFile> output;
  ASSERT_EQ(fs->createOutput("/dev/null", output), std::nullopt);
  EXPECT_EQ(makeSystemWriteBehind(*output), nullptr);
}

}  // namespace
}  // namespace plyfold
