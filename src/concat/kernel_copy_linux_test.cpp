// The file layer's copy in the kernel (OutputFile::copyFrom), within one file system, where
// copy_file_range copies, and across two of different kinds (a disk's and tmpfs), where the
// kernel refuses copy_file_range and sendfile copies instead: the bytes come whole with the
// output's position after them, and a stop is heard between two pieces of a huge copy.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "concat/file_system.h"
#include "concat/stop_request.h"
#include "concat/testing/disk_tree.h"
#include "concat/testing/file_size_limit.h"

namespace plyfold {
namespace {

// The source on a disk's file system (/var/tmp, or /tmp), the output beside it or on tmpfs.
struct Placement {
  const char* name;
  bool acrossFileSystems;
};
const Placement kPlacements[] = {{"within one file system", false}, {"across file systems", true}};

class KernelCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(disk_.root().empty());
    alarm(120);  // a copy that never ends ends the test program
  }
  void TearDown() override { alarm(0); }

  // Where the output goes; "" when there is no such place here.
  std::string outputPath(const Placement& placement) const {
    if (!placement.acrossFileSystems) return disk_.at("out");
    return memory_ && !memory_->root().empty() ? memory_->at("out") : "";
  }

  // Whether the kernel refuses copy_file_range from source to output, as between file systems
  // of different kinds: then a copy in the kernel there can only have been sendfile's.
  static bool copyFileRangeRefused(const std::string& source, const std::string& output) {
    const int from = open(source.c_str(), O_RDONLY);
    const int to = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool refused = copy_file_range(from, nullptr, to, nullptr, 1, 0) < 0;
    close(from);
    close(to);
    return refused;
  }

  DiskTree disk_{access("/var/tmp", W_OK) == 0 ? "/var/tmp" : "/tmp", "plyfold-copy"};
  std::unique_ptr<DiskTree> memory_ = access("/dev/shm", W_OK) == 0
                                          ? std::make_unique<DiskTree>("/dev/shm", "plyfold-copy")
                                          : nullptr;
};

TEST_F(KernelCopyTest, CopiesTheWholeFileAndMovesThePosition) {
  std::string content;
  for (unsigned i = 0; content.size() < (size_t{5} << 20) + 3; ++i) {
    content += "line " + std::to_string(i * 2654435761u) + "\n";
  }
  disk_.write("source.txt", content);
  const std::string source = disk_.at("source.txt");
  for (const Placement& placement : kPlacements) {
    SCOPED_TRACE(placement.name);
    const std::string output = outputPath(placement);
    if (output.empty()) continue;
    if (placement.acrossFileSystems && !copyFileRangeRefused(source, output)) {
      GTEST_SKIP() << "copy_file_range copies across these file systems here: sendfile is not met";
    }
    const std::unique_ptr<FileSystem> fs = makeSystemFileSystem();
    std::unique_ptr<OutputFile> out;
    ASSERT_EQ(fs->createOutput(output, out), std::nullopt);
    std::unique_ptr<InputFile> in;
    ASSERT_EQ(fs->openFile(kWorkingDirectory, source, source, in), std::nullopt);
    std::string failure;
    ASSERT_EQ(out->write("head|", 5, failure), 5) << failure;
    // Read a little first, as the job does before it hands the rest to the kernel.
    char first[7];
    ASSERT_EQ(in->read(first, sizeof first, failure), 7) << failure;
    ASSERT_EQ(out->write(first, sizeof first, failure), 7) << failure;

    const OutputFile::CopyOutcome outcome = out->copyFrom(*in, content.size() - 7);
    EXPECT_TRUE(outcome.reachedEnd);
    EXPECT_EQ(outcome.copied, content.size() - 7);
    ASSERT_EQ(out->write("|tail", 5, failure), 5) << failure;
    out.reset();
    EXPECT_TRUE(DiskTree::read(output) == "head|" + content + "|tail") << "the output differs";
  }
}

// A sparse file of a tebibyte, which the kernel would take minutes to copy: a stop between two
// pieces ends the copy soon after it came. The stop's flag lies in the output itself (mapped),
// where the copy puts the source's only non-zero word, 16 MiB in: the copy sets it, at the same
// point of every run. The output may not grow past 1 GiB, so a copy that does not hear the stop
// ends there.
TEST_F(KernelCopyTest, StopEndsAHugeCopyBetweenTwoPieces) {
  constexpr off_t kTebibyte = off_t{1} << 40;
  constexpr off_t kFlagAt = off_t{16} << 20;
  constexpr uint64_t kOutputCap = uint64_t{1} << 30;
  const std::string source = disk_.at("sparse.txt");
  {
    const int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kTebibyte), 0);
    const std::sig_atomic_t set = 1;
    ASSERT_EQ(pwrite(fd, &set, sizeof set, kFlagAt), static_cast<ssize_t>(sizeof set));
    close(fd);
  }
  for (const Placement& placement : kPlacements) {
    SCOPED_TRACE(placement.name);
    const std::string output = outputPath(placement);
    if (output.empty()) continue;

    // The output, long enough to map the flag's page: the copy writes over it from its start.
    const int mapped = open(output.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(mapped, 0);
    ASSERT_EQ(ftruncate(mapped, kFlagAt + 4096), 0);
    void* view = mmap(nullptr, kFlagAt + 4096, PROT_READ, MAP_SHARED, mapped, 0);
    ASSERT_NE(view, MAP_FAILED);
    StopRequest stop;
    stop.flag =
        reinterpret_cast<const volatile std::sig_atomic_t*>(static_cast<char*>(view) + kFlagAt);
    const std::unique_ptr<FileSystem> fs = makeSystemFileSystem(stop);
    std::unique_ptr<InputFile> in;
    ASSERT_EQ(fs->openFile(kWorkingDirectory, source, source, in), std::nullopt);
    std::unique_ptr<OutputFile> out;
    ASSERT_EQ(fs->createOutput(output, out), std::nullopt);
    // createOutput emptied it; nothing has looked at the flag since.
    ASSERT_EQ(ftruncate(mapped, kFlagAt + 4096), 0);

    OutputFile::CopyOutcome outcome;
    {
      const FileSizeLimit limit(kOutputCap);
      ASSERT_TRUE(limit.set());
      outcome = out->copyFrom(*in, kTebibyte);
    }

    EXPECT_TRUE(stop.requested()) << "the copy never reached the flag";
    EXPECT_FALSE(outcome.reachedEnd);
    EXPECT_GT(outcome.copied, static_cast<uint64_t>(kFlagAt));
    // A piece or two after the flag, far from the cap.
    EXPECT_LT(outcome.copied, kOutputCap / 4) << "the copy went on after the stop";
    munmap(view, kFlagAt + 4096);
    close(mapped);
    out.reset();
    unlink(output.c_str());
  }
}

}  // namespace
}  // namespace plyfold
