// The system's listing read only as far as a caller needs: a look at a few names of a huge
// directory must not read all of it. And a caller hears before a directory's opening or listing
// may wait, so that it writes out its work first, but not where the kernel has it at hand.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <optional>
#include <set>
#include <string>

#include "concat/file_system.h"
#include "concat/testing/disk_tree.h"

namespace plyfold {
namespace {

// More names than one read of the system's listing returns, so that stopping early shows.
constexpr size_t kNames = 20000;

class ListDirectoryStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tree.root().empty());
    for (size_t i = 0; i < kNames; ++i) {
      const int fd = ::open(tree.at(std::to_string(i) + ".f").c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }

  // The whole listing without `enough`.
  Listing list(std::optional<size_t> enough) {
    DirectoryHandle handle = 0;
    Listing listing;
    EXPECT_FALSE(fs->openDirectory(kWorkingDirectory, tree.root(), tree.root(), false, handle));
    const Error listed = enough ? fs->listDirectoryStart(handle, tree.root(), *enough, listing)
                                : fs->listDirectory(handle, tree.root(), listing);
    EXPECT_FALSE(listed) << *listed;
    fs->closeDirectory(handle);
    return listing;
  }

  DiskTree tree{DiskTree::memoryBackedTemp(), "list-start"};
  std::unique_ptr<FileSystem> fs = makeSystemFileSystem();
};

TEST_F(ListDirectoryStart, StopsSoonAfterEnoughNames) {
  const Listing start = list(10);
  EXPECT_GE(start.size(), 10u);
  EXPECT_LT(start.size(), kNames / 2);
  std::set<std::string, std::less<>> names;
  for (size_t i = 0; i < start.size(); ++i) {
    EXPECT_TRUE(start.name(i).ends_with(".f")) << start.name(i);  // no "." or ".."
    names.emplace(start.name(i));
  }
  EXPECT_EQ(names.size(), start.size());  // each a different entry of the directory
}

TEST_F(ListDirectoryStart, ReadsAllWhenTheyAreFewerThanEnough) {
  EXPECT_EQ(list(kNames + 1).size(), kNames);
  EXPECT_EQ(list(std::nullopt).size(), kNames);
}

#ifdef __linux__
TEST(DirectoryWaits, AreAnnouncedOnlyWhereTheKernelMayWait) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY;
  how.resolve = RESOLVE_CACHED;
  const long probe = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
  if (probe < 0) GTEST_SKIP() << "the kernel cannot open from its caches alone";
  ::close(static_cast<int>(probe));
  if (DiskTree::memoryBackedTemp() != "/dev/shm") GTEST_SKIP() << "no /dev/shm";

  DiskTree tree{"/dev/shm", "waits"};
  tree.write("sub/a.f", "a");  // just made: in the kernel's caches
  struct Case {
    std::string path;
    bool mayWait;
  };
  // /proc is no local disk file system: its listing may wait whatever was cached.
  const Case cases[] = {{tree.root(), false}, {tree.at("sub"), false}, {"/proc", true}};
  std::unique_ptr<FileSystem> fs = makeSystemFileSystem();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DirectoryHandle handle = 0;
    const bool fromCache = fs->openDirectoryFromCache(kWorkingDirectory, c.path, false, handle);
    if (!fromCache) {
      ASSERT_FALSE(fs->openDirectory(kWorkingDirectory, c.path, c.path, false, handle));
    }
    const std::optional<WaitKind> listingWait = fs->listingMayWait(handle);
    Listing listing;
    ASSERT_FALSE(fs->listDirectory(handle, c.path, listing));
    fs->closeDirectory(handle);
    EXPECT_GT(listing.size(), 0u);
    EXPECT_EQ(!fromCache || listingWait.has_value(), c.mayWait);
  }
}
#endif

}  // namespace
}  // namespace plyfold
