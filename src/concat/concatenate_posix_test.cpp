// The job on the real disk: links, special files, the output inside the tree, a full device,
// large files copied by the kernel, and a tree 10,000 levels deep.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "concat/compact.h"
#include "concat/concatenate.h"
#include "concat/testing/disk_tree.h"
#include "concat/testing/section.h"

namespace plyfold {
namespace {

// Memory-backed when the machine has it: removing 10,000 directories from a disk that
// discards freed blocks takes minutes.
class DiskTest : public ::testing::Test, protected DiskTree {
 protected:
  DiskTest() : DiskTree(memoryBackedTemp(), "plyfold-concat") {}
  void SetUp() override {
    // With an empty root, at("out") would name "/out" at the top of the real disk, so no test may
    // go on without a directory.
    ASSERT_FALSE(root().empty());
    // A FIFO matched by mistake must fail, not hang: end the test program if it ever does.
    alarm(60);
  }
  // Cancels the pending alarm; SetUp arms a new one, so each test has 60 seconds of its own.
  void TearDown() override { alarm(0); }
};

// Byte order puts "C.txt" (0x43) before "a" (0x61). The directory sorts as plain "a", a prefix of
// the other two names, so its files come first; then "a-b.txt" precedes "a.txt" because '-' is
// 0x2D and '.' is 0x2E.
TEST_F(DiskTest, SectionsInWalkOrder) {
  write("src/notes.md", "skip");
  write("src/b.txt", "two");
  write("src/a.txt", "one\n");
  write("src/a/lib/y.txt", "y");
  write("src/a-b.txt", "");
  write("src/C.txt", "c\r\n");
  const std::string src = at("src");
  // The slash typed after the root must not be doubled: the expected paths hold just one between
  // src and the name.
  ASSERT_EQ(concatenateFiles(src + "/", ".txt", at("out"), false), std::nullopt);
  EXPECT_EQ(read(at("out")), section(src + "/C.txt", "c\r\n") + section(src + "/a/lib/y.txt", "y") +
                                 section(src + "/a-b.txt", "") + section(src + "/a.txt", "one\n") +
                                 section(src + "/b.txt", "two"));
  // Writes over the longer result of the first run, so an output that was not emptied would show
  // old bytes at its end.
  ASSERT_EQ(concatenateFiles(src, ".txt", at("out"), true), std::nullopt);
  EXPECT_EQ(read(at("out")), section(src + "/C.txt", "c") + section(src + "/a/lib/y.txt", "y") +
                                 section(src + "/a-b.txt", "") + section(src + "/a.txt", "one") +
                                 section(src + "/b.txt", "two"));
}

TEST_F(DiskTest, LinksAreReadThroughButNeverDescended) {
  write("t/real/f.txt", "F");
  write("t/g.txt", "G");
  ASSERT_EQ(symlink("real", at("t/dirlink").c_str()), 0);
  ASSERT_EQ(symlink("g.txt", at("t/link.txt").c_str()), 0);
  const std::string t = at("t");
  ASSERT_EQ(concatenateFiles(t, ".txt", at("out"), false), std::nullopt);
  EXPECT_EQ(read(at("out")), section(t + "/g.txt", "G") + section(t + "/link.txt", "G") +
                                 section(t + "/real/f.txt", "F"));

  // A matching link to a directory ends the job.
  ASSERT_EQ(symlink("real", at("t/d.txt").c_str()), 0);
  // The directory's target is found only when the link is opened for reading, hence a "read"
  // failure rather than a walk into it.
  EXPECT_EQ(concatenateFiles(t, ".txt", at("out"), false),
            "error walking the directory: error reading file " + t + "/d.txt: read " + t +
                "/d.txt: is a directory");
  // "d.txt" sorts before "g.txt", so the job ends before any section is finished, and the header
  // of the failed one must not remain.
  EXPECT_EQ(read(at("out")), "");
  ASSERT_EQ(unlink(at("t/d.txt").c_str()), 0);

  // A link as the root is one entry, unless the root ends in "/".
  ASSERT_EQ(symlink("t", at("root").c_str()), 0);
  // The link itself is examined, and its name "root" does not end in ".txt": success with nothing
  // written.
  ASSERT_EQ(concatenateFiles(at("root"), ".txt", at("out"), false), std::nullopt);
  EXPECT_EQ(read(at("out")), "");
  // The suffix "f.txt" leaves out g.txt and link.txt, and the section keeps the path through the
  // link as it was typed.
  ASSERT_EQ(concatenateFiles(at("root/"), "f.txt", at("out"), false), std::nullopt);
  EXPECT_EQ(read(at("out")), section(at("root/real/f.txt"), "F"));

  ASSERT_EQ(symlink("missing", at("t/dangling.txt").c_str()), 0);
  EXPECT_EQ(concatenateFiles(t, "dangling.txt", at("out"), false),
            "error walking the directory: error reading file " + t + "/dangling.txt: open " + t +
                "/dangling.txt: no such file or directory");
}

TEST_F(DiskTest, SpecialFilesFailInsteadOfBlocking) {
  write("s/a.txt", "A");
  ASSERT_EQ(mkfifo(at("s/fifo.txt").c_str(), 0644), 0);
  const std::string s = at("s");
  EXPECT_EQ(concatenateFiles(s, ".txt", at("out"), false),
            "error walking the directory: error reading file " + s + "/fifo.txt: read " + s +
                "/fifo.txt: not a regular file");
  // "a.txt" sorts before "fifo.txt", so its section was finished before the failure and stays.
  EXPECT_EQ(read(at("out")), section(s + "/a.txt", "A"));
  ASSERT_EQ(unlink(at("s/fifo.txt").c_str()), 0);

  // Reading /dev/zero never reaches an end, so a job that took it for a file would fill the disk.
  // The FIFO had to go first, since the job ends at the first failure.
  ASSERT_EQ(symlink("/dev/zero", at("s/zero.txt").c_str()), 0);
  EXPECT_EQ(concatenateFiles(s, ".txt", at("out"), false),
            "error walking the directory: error reading file " + s + "/zero.txt: read " + s +
                "/zero.txt: not a regular file");
  ASSERT_EQ(unlink(at("s/zero.txt").c_str()), 0);

  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = at("s/sock.txt");
  // Strictly less, because strcpy also writes the closing NUL into the fixed array.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  // Binding is what creates the socket's entry in the directory.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(concatenateFiles(s, ".txt", at("out"), false),
            "error walking the directory: error reading file " + s + "/sock.txt: read " + s +
                "/sock.txt: not a regular file");
  close(sock);
}

TEST_F(DiskTest, FailuresOfTheFileSystemCarryTheOperationAndPath) {
  // Both the root and the output's directory are missing; the output's error wins because the
  // output is created before the walk starts.
  EXPECT_EQ(concatenateFiles(at("none"), ".txt", at("no/out"), false),
            "error creating output file: open " + at("no/out") + ": no such file or directory");
  EXPECT_EQ(concatenateFiles(at("none"), ".txt", at("out"), false),
            "error walking the directory: lstat " + at("none") + ": no such file or directory");
  EXPECT_EQ(read(at("out")), "");
  write("f", "x");
  // A trailing "/" makes the job follow the root, so the failing call is stat here and lstat
  // above.
  EXPECT_EQ(concatenateFiles(at("f/"), ".txt", at("out"), false),
            "error walking the directory: stat " + at("f/") + ": not a directory");
}

TEST_F(DiskTest, OutputInsideTheTreeHoldsWhatWasWrittenBeforeIt) {
  write("a.txt", "A");
  write("z.txt", "Z");
  ASSERT_EQ(symlink("out.txt", at("p.txt").c_str()), 0);
  ASSERT_EQ(concatenateFiles(root(), ".txt", at("out.txt"), false), std::nullopt);
  const std::string a = section(at("a.txt"), "A");
  // The output's own section holds only what stood before that section began, here the section of
  // a.txt. Its link p.txt is met later and so holds both earlier sections.
  const std::string withOut = a + section(at("out.txt"), a);
  EXPECT_EQ(read(at("out.txt")),
            withOut + section(at("p.txt"), withOut) + section(at("z.txt"), "Z"));
}

TEST_F(DiskTest, FullDeviceIsReported) {
  write("a.txt", "A");
  EXPECT_EQ(concatenateFiles(root(), ".txt", "/dev/full", false),
            "error walking the directory: error writing to output file: write /dev/full: no "
            "space left on device");
  // No name matches, so nothing is written; /dev/full opens normally and fails only on a write.
  EXPECT_EQ(concatenateFiles(root(), ".md", "/dev/full", false), std::nullopt);
}

// Contents larger than the buffers: copied in the kernel (within one file system and across
// two), and compacted in pieces.
TEST_F(DiskTest, LargeFiles) {
  std::string big;
  unsigned state = 12345;
  while (big.size() < (size_t{5} << 20)) {
    // A fixed seed gives the same text in every run, and unsigned arithmetic wraps by definition.
    // The low bits of such a generator repeat quickly, so the piece is chosen from bit 16 up: the
    // first state is 3554416254, shifted 54236, which modulo 7 is 0, "word".
    state = state * 1103515245 + 12345;
    static const char* const kPieces[] = {"word", " ", "\t", "\n", "  ", "\xE3\x80\x80", "x\r\n"};
    big += kPieces[(state >> 16) % 7];
  }
  write("big/data.txt", big + " \v ");
  write("big/small.txt", "s");
  const std::string dir = at("big");
  const std::string expected =
      section(dir + "/data.txt", big + " \v ") + section(dir + "/small.txt", "s");
  // Picks the temporary directory that the root is not under; rfind with position 0 tests only the
  // start of the path.
  const DiskTree elsewhere(root().rfind("/tmp", 0) == 0 ? "/dev/shm" : "/tmp", "plyfold-concat");
  for (const std::string& out : {at("out"), elsewhere.at("out")}) {
    // Without a second directory at("out") is "/out", which must not be written.
    if (elsewhere.root().empty() && out == "/out") continue;
    ASSERT_EQ(concatenateFiles(dir, ".txt", out, false), std::nullopt);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of text.
    EXPECT_TRUE(read(out) == expected) << out;
    ASSERT_EQ(concatenateFiles(dir, ".txt", out, true), std::nullopt);
    // The expected text is compacted from big alone, so the blanks and the vertical tab added at
    // the file's end must leave no trace.
    EXPECT_TRUE(read(out) == section(dir + "/data.txt", removeTabsAndSpaces(big)) +
                                 section(dir + "/small.txt", "s"))
        << out;
  }
}

// 10,000 nested directories "d" with a file "z.txt" beside each: paths far beyond PATH_MAX,
// more levels than the process may hold descriptors, and every ancestor revisited on the way up.
TEST_F(DiskTest, TenThousandLevelsDeep) {
  constexpr int kDepth = 10000;
  int fd = open(root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kDepth; ++i) {
    // Ten files, at depths 0, 1000 and so on to 9000.
    if (i % 1000 == 0) {
      const int file = openat(fd, "z.txt", O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(file, 0);
      // The fixture's own write() hides the system call, hence the "::".
      ASSERT_EQ(::write(file, "z", 1), 1);
      close(file);
    }
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    // Each step opens the next level relative to the last and then closes the last, as the whole
    // path would be too long for one call.
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
  }
  const int file = openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  close(file);
  close(fd);

  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit few = saved;
  // Only the soft limit is lowered, so the process may raise it again without privileges.
  few.rlim_cur = 128;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  const Error result = concatenateFiles(root(), ".txt", at("out"), false);
  // Restored before the result is checked: a failed ASSERT leaves the test at once, and later
  // tests would keep the low limit.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(result, std::nullopt);

  std::string expected;
  std::string path = root();
  for (int i = 0; i < kDepth; ++i) path += "/d";
  ASSERT_GT(path.size(), size_t{PATH_MAX});
  // "d" sorts before "z.txt", so the walk reaches the bottom first and writes the z.txt sections
  // from the deepest up.
  expected += section(path + "/bottom.txt", "");
  for (int i = kDepth - 1; i >= 0; --i) {
    // Drops one "/d", leaving i levels: at i = 9000 the path is that of the deepest z.txt.
    path.resize(path.size() - 2);
    if (i % 1000 == 0) expected += section(path + "/z.txt", "z");
  }
  EXPECT_TRUE(read(at("out")) == expected);

  // rm cannot always remove such a tree: take it down level by level from the bottom.
  fd = open(root().c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < kDepth; ++i) {
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  unlinkat(fd, "bottom.txt", 0);
  for (int i = kDepth - 1; i >= 0; --i) {
    // fd stands at level i + 1, already emptied by the step before; its parent is needed to remove
    // it by name.
    const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = parent;
    // Fails on levels without a z.txt, which does no harm; where there is one, it must go before
    // the next step removes this directory.
    unlinkat(fd, "z.txt", 0);
    ASSERT_EQ(unlinkat(fd, "d", AT_REMOVEDIR), 0) << strerror(errno);
  }
  close(fd);
}

}  // namespace
}  // namespace plyfold
