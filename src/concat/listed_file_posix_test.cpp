// Files that the listing shows as regular are opened and read without being examined first.
// These tests run the job on the real disk through a thin wrapper around the system's file
// layer that counts such opens and can replace an entry between its listing and its opening.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "concat/compact.h"
#include "concat/job.h"
#include "concat/read_ahead_queue.h"
#include "concat/testing/disk_tree.h"
#include "concat/testing/section.h"

#ifdef __linux__
#include "concat/uring_read_ahead.h"
#endif

namespace plyfold {
namespace {

// Some text with runs of white space, so that compaction changes it.
std::string text(size_t size, unsigned seed) {
  static const char* const kPieces[] = {"word", " ", "\t", "\n", "  ", "x\r\n", "y"};
  std::string out;
  while (out.size() < size) {
    seed = seed * 1103515245 + 12345;
    out += kPieces[(seed >> 16) % 7];
  }
  out.resize(size);
  return out;
}

// The system's file layer, with a hook run once for an entry just before it is first opened
// (or started, when the job reads ahead).
struct SystemFileSystem {
  std::unique_ptr<FileSystem> system = makeSystemFileSystem();
};

class WatchedFileSystem final : private SystemFileSystem, public ForwardingFileSystem {
 public:
  using Swap = std::function<void(int directory, const std::string& name)>;

  explicit WatchedFileSystem(bool readAhead)
      : ForwardingFileSystem(*system), readAhead_(readAhead) {}

  std::map<std::string, Swap> swaps;  // by entry name
  int listedOpens = 0;

  Error openListedFile(DirectoryHandle directory, std::string_view name, std::string_view path,
                       std::unique_ptr<InputFile>& out) override {
    ++listedOpens;
    swapBeforeOpening(directory, name);
    return inner_.openListedFile(directory, name, path, out);
  }

  // The job's engine, when it reads ahead.
  std::unique_ptr<ReadAhead> startReadAhead() {
    if (!readAhead_) return nullptr;
    std::unique_ptr<ReadAhead> engine = makeSystemReadAhead(StopRequest{});
    if (!engine) return nullptr;
#ifdef __linux__
    // The system's engine, but quick to give up an entry replaced by a FIFO with an idle writer,
    // whose read never comes back: the job then reads the entry itself, as after the usual wait.
    UringReadAheadOptions options;
    options.window = engine->window();
    options.patience = std::chrono::milliseconds(100);
    engine = makeUringReadAhead(options);
    if (!engine) return nullptr;
#endif
    return std::make_unique<Watched>(*this, std::move(engine));
  }

  void swapBeforeOpening(int directory, std::string_view name) {
    auto swap = swaps.find(std::string(name));
    if (swap == swaps.end()) return;
    const Swap once = std::move(swap->second);
    swaps.erase(swap);
    once(directory, std::string(name));
  }

 private:
  class Watched final : public ReadAhead {
   public:
    Watched(WatchedFileSystem& fs, std::unique_ptr<ReadAhead> engine)
        : fs_(fs), engine_(std::move(engine)) {}
    size_t window() const override { return engine_->window(); }
    size_t lead() const override { return engine_->lead(); }
    void start(size_t slot, DirectoryHandle directory, std::string_view name) override {
      fs_.swapBeforeOpening(directory, name);
      engine_->start(slot, directory, name);
    }
    bool fetched(size_t slot) override { return engine_->fetched(slot); }
    Fetched take(size_t slot) override { return engine_->take(slot); }
    std::optional<std::string_view> peek(size_t slot) override { return engine_->peek(slot); }
    void abandon(size_t slot) override { engine_->abandon(slot); }
    void lookBack() override { engine_->lookBack(); }

   private:
    WatchedFileSystem& fs_;
    std::unique_ptr<ReadAhead> engine_;
  };

  const bool readAhead_;
};

// The job over that file layer, with its engine and the system's write behind.
Error runConcatenation(WatchedFileSystem& fs, const std::string& dir, const std::string& fileType,
                       const std::string& outputFile, bool removeSpaces, JobOptions options = {}) {
  options.readAhead = [&fs] { return fs.startReadAhead(); };
  options.writeBehind = makeSystemWriteBehind;
  return plyfold::runConcatenation(fs, dir, fileType, outputFile, removeSpaces, options);
}

class ListedFileTest : public ::testing::Test, protected DiskTree {
 protected:
  ListedFileTest() : DiskTree(memoryBackedTemp(), "plyfold-listed") {}
  void SetUp() override {
    ASSERT_FALSE(root().empty());
    ASSERT_EQ(mkdir(at("t").c_str(), 0755), 0);
    // A FIFO read by mistake must fail, not hang: end the test program if it ever does.
    alarm(60);
  }
  void TearDown() override {
    alarm(0);
    for (int fd : fifoWriters_) close(fd);
  }

  // Runs the job on t/ with the output beside it.
  Error run(WatchedFileSystem& fs, bool removeSpaces) {
    return runConcatenation(fs, at("t"), ".txt", at("out.txt"), removeSpaces);
  }

  std::vector<int> fifoWriters_;
};

TEST_F(ListedFileTest, ContentsOfEverySizeAreCopiedWhole) {
  // Sizes around the blind read's least room (16 KiB), the buffer (256 KiB) and the kernel
  // copy's threshold and read-ahead slot (32 KiB), and an empty file. The output is b.txt, inside
  // the tree: its section writes out all before it, so c.txt, as long as that, reads exactly as
  // many bytes as the output then holds; it might be the output under another name and is examined.
  const std::map<std::string, size_t> sizes = {
      {"a.txt", 3},
      {"d.txt", 0},
      {"e.txt", 1},
      {"f.txt", 16 << 10},
      {"g.txt", (16 << 10) + 1},
      {"h.txt", 256 << 10},
      {"i.txt", (256 << 10) + 1},
      {"j.txt", (3 << 20) + 5},
      {"k.txt", 100},
      {"l.txt", (32 << 10) - 1},
      {"m.txt", 32 << 10},
      {"n.txt", (32 << 10) + 1},
  };
  for (const bool readAhead : {false, true}) {
    for (bool removeSpaces : {false, true}) {
      SCOPED_TRACE(std::string(removeSpaces ? "compacted" : "plain") +
                   (readAhead ? ", read ahead" : ""));
      const auto compact = [&](const std::string& s) {
        return removeSpaces ? removeTabsAndSpaces(s) : s;
      };
      std::string expected;
      unsigned seed = 1;
      for (const auto& [name, size] : sizes) {
        const std::string content = text(size, seed++);
        write("t/" + name, content);
        expected += section(at("t/" + name), compact(content));
        if (name == "a.txt") {
          const std::string before = expected;
          expected += section(at("t/b.txt"), compact(before));
          const std::string c = text(before.size(), 99);
          write("t/c.txt", c);
          expected += section(at("t/c.txt"), compact(c));
        }
      }
      WatchedFileSystem fs(readAhead);
      ASSERT_EQ(runConcatenation(fs, at("t"), ".txt", at("t/b.txt"), removeSpaces), std::nullopt);
      if (fs.listedOpens == 0) GTEST_SKIP() << "the file layer examines every file here";
      if (!readAhead) {
        EXPECT_EQ(fs.listedOpens, static_cast<int>(sizes.size()) + 1);  // all but the output
      }
      EXPECT_TRUE(read(at("t/b.txt")) == expected);
    }
  }
}

// Sets up a replacement for t/x.txt and says what the job then returns, "" for success.
struct Replacement {
  const char* what;
  std::function<void(int directory)> replace;
  std::string failure;  // after "error reading file PATH: read PATH: "
  // Read ahead, the ring opens and reads the entry in one go and takes its bytes (their writer's
  // own, put in the tree) for a small file's: an examination there costs every file a request.
  bool readAheadTakesIt = false;
};

TEST_F(ListedFileTest, EntryReplacedBetweenListingAndOpening) {
  const auto removeEntry = [](int directory) { ASSERT_EQ(unlinkat(directory, "x.txt", 0), 0); };
  const Replacement cases[] = {
      {"FIFO without writer",
       [&](int directory) {
         removeEntry(directory);
         ASSERT_EQ(mkfifoat(directory, "x.txt", 0644), 0);
       },
       "not a regular file"},
      {"FIFO with an idle writer",
       [&](int directory) {
         removeEntry(directory);
         ASSERT_EQ(mkfifoat(directory, "x.txt", 0644), 0);
         const int writer = openat(directory, "x.txt", O_RDWR | O_NONBLOCK);
         ASSERT_GE(writer, 0);
         fifoWriters_.push_back(writer);
       },
       "not a regular file"},
      // Bytes wait in it, so a read would come back short as at the end of a small file.
      {"FIFO that holds bytes",
       [&](int directory) {
         removeEntry(directory);
         ASSERT_EQ(mkfifoat(directory, "x.txt", 0644), 0);
         const int writer = openat(directory, "x.txt", O_RDWR | O_NONBLOCK);
         ASSERT_GE(writer, 0);
         ASSERT_EQ(::write(writer, "FIFO", 4), 4);
         fifoWriters_.push_back(writer);
       },
       "not a regular file", true},
      // The caller's own bytes, as through /dev/stdin.
      {"link to a pipe that holds bytes",
       [&](int directory) {
         removeEntry(directory);
         int ends[2];
         ASSERT_EQ(pipe(ends), 0);
         ASSERT_EQ(::write(ends[1], "PIPE", 4), 4);
         fifoWriters_.insert(fifoWriters_.end(), {ends[0], ends[1]});
         const std::string target = "/proc/self/fd/" + std::to_string(ends[0]);
         ASSERT_EQ(symlinkat(target.c_str(), directory, "x.txt"), 0);
       },
       "not a regular file"},
      {"directory",
       [&](int directory) {
         removeEntry(directory);
         ASSERT_EQ(mkdirat(directory, "x.txt", 0755), 0);
       },
       "is a directory"},
      {"link to an endless device",
       [&](int directory) {
         removeEntry(directory);
         ASSERT_EQ(symlinkat("/dev/zero", directory, "x.txt"), 0);
       },
       "not a regular file"},
  };
  // a.txt before it either stays in the buffer or, being large, is written out at once, so
  // that a read of nothing cannot pass for a read of the output.
  for (const Replacement& c : cases) {
    for (const size_t before : {size_t{1}, size_t{600} << 10}) {
      for (const bool removeSpaces : {false, true}) {
        for (const bool readAhead : {false, true}) {
          if (readAhead && c.readAheadTakesIt) continue;
          SCOPED_TRACE(std::string(c.what) + " after " + std::to_string(before) +
                       (removeSpaces ? ", compacted" : "") + (readAhead ? ", read ahead" : ""));
          ASSERT_EQ(std::system(("rm -rf '" + at("t") + "' && mkdir '" + at("t") + "'").c_str()),
                    0);
          const std::string a = text(before, 3);
          write("t/a.txt", a);
          write("t/x.txt", "X");
          WatchedFileSystem fs(readAhead);
          fs.swaps["x.txt"] = [&](int directory, const std::string&) { c.replace(directory); };
          const std::string x = at("t/x.txt");
          EXPECT_EQ(run(fs, removeSpaces), "error walking the directory: error reading file " + x +
                                               ": read " + x + ": " + c.failure);
          if (fs.listedOpens == 0) GTEST_SKIP() << "the file layer examines every file here";
          EXPECT_TRUE(read(at("out.txt")) ==
                      section(at("t/a.txt"), removeSpaces ? removeTabsAndSpaces(a) : a));
        }
      }
    }
  }
}

// A listed file that turns out to be the output itself (here a link that replaced the entry;
// another mount of the output would look the same) holds what was written before it: whether
// the output is empty on disk, as long as the first read (after the output's own section in
// the tree, b.txt, has written out all before it) or longer than that read.
TEST_F(ListedFileTest, OutputReachedUnderAnotherName) {
  // A hard link in the entry's place is opened blind. With a buffer of 1 KiB the section's own
  // header is written out before that read, which then gives the output's length as handed
  // over, header included.
  for (const bool hardLink : {false, true}) {
    for (const size_t buffer : {JobOptions{}.outputBuffer, size_t{1} << 10}) {
      for (const bool outputInTree : {false, true}) {
        for (const size_t before : {size_t{5}, size_t{600} << 10}) {
          for (const bool removeSpaces : {false, true}) {
            for (const bool readAhead : {false, true}) {
              SCOPED_TRACE(std::to_string(before) + (outputInTree ? " in the tree" : "") +
                           (removeSpaces ? ", compacted" : "") + (readAhead ? ", read ahead" : "") +
                           ", buffer " + std::to_string(buffer) +
                           (hardLink ? ", a hard link" : ", a link"));
              JobOptions options;
              options.outputBuffer = buffer;
              ASSERT_EQ(
                  std::system(("rm -rf '" + at("t") + "' && mkdir '" + at("t") + "'").c_str()), 0);
              const std::string a = text(before, 7);
              write("t/a.txt", a);
              write("t/x.txt", "X");
              write("t/z.txt", "Z");
              WatchedFileSystem fs(readAhead);
              const std::string output = outputInTree ? at("t/b.txt") : at("out.txt");
              fs.swaps["x.txt"] = [&](int directory, const std::string&) {
                ASSERT_EQ(unlinkat(directory, "x.txt", 0), 0);
                if (hardLink) {
                  ASSERT_EQ(linkat(AT_FDCWD, output.c_str(), directory, "x.txt", 0), 0);
                } else {
                  ASSERT_EQ(symlinkat(output.c_str(), directory, "x.txt"), 0);
                }
              };
              ASSERT_EQ(runConcatenation(fs, at("t"), ".txt", output, removeSpaces, options),
                        std::nullopt);
              if (fs.listedOpens == 0) GTEST_SKIP() << "the file layer examines every file here";
              const auto compact = [&](const std::string& s) {
                return removeSpaces ? removeTabsAndSpaces(s) : s;
              };
              std::string expected = section(at("t/a.txt"), compact(a));
              if (outputInTree) expected += section(output, compact(expected));
              expected += section(at("t/x.txt"), compact(expected));
              EXPECT_TRUE(read(output) == expected + section(at("t/z.txt"), "Z"));
            }
          }
        }
      }
    }
  }
}

// /proc lists regular files whose size reads 0: no file system the layer trusts.
TEST_F(ListedFileTest, FilesOfOtherFileSystemsAreExaminedWhenOpened) {
  if (access("/proc/sys/kernel/ostype", R_OK) != 0) GTEST_SKIP() << "no /proc here";
  WatchedFileSystem fs(false);
  ASSERT_EQ(runConcatenation(fs, "/proc/sys/kernel", "ostype", at("out.txt"), false), std::nullopt);
  EXPECT_EQ(fs.listedOpens, 0);
  EXPECT_EQ(read(at("out.txt")),
            section("/proc/sys/kernel/ostype", read("/proc/sys/kernel/ostype")));
}

}  // namespace
}  // namespace plyfold
