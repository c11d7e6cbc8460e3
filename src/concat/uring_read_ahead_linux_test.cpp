// Reading ahead through io_uring on the real disk: what the engine hands back for each kind of
// entry, a stop that comes before or during its wait for a file, the job's output with the
// engine and without it (its set-up refused as an old kernel, a disabled io_uring or a filter
// would refuse it), from memory and from the disk, and a tree of 100,000 files under a limit of
// 256 descriptors.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <liburing.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "concat/concatenate.h"
#include "concat/job.h"
#include "concat/testing/disk_tree.h"
#include "concat/testing/section.h"
#include "concat/uring_read_ahead.h"

namespace plyfold {
namespace {

// The system's file layer with the engine given by a factory, counting ordinary opens.
class CountingFileSystem final : public ForwardingFileSystem {
 public:
  using Factory = std::unique_ptr<ReadAhead> (*)();
  CountingFileSystem(FileSystem& system, Factory factory)
      : ForwardingFileSystem(system), factory_(factory) {}

  int opens = 0;

  Factory engineFactory() const { return factory_; }
  Error openFile(DirectoryHandle directory, std::string_view name, std::string_view path,
                 std::unique_ptr<InputFile>& out) override {
    ++opens;
    return inner_.openFile(directory, name, path, out);
  }
  Error openListedFile(DirectoryHandle directory, std::string_view name, std::string_view path,
                       std::unique_ptr<InputFile>& out) override {
    ++opens;
    return inner_.openListedFile(directory, name, path, out);
  }

 private:
  const Factory factory_;
};

JobOptions withEngine(const CountingFileSystem& fs) {
  JobOptions options;
  options.readAhead = fs.engineFactory();
  options.writeBehind = makeSystemWriteBehind;
  return options;
}

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

template <int kError>
int refuse(unsigned, io_uring*, io_uring_params*) {
  return -kError;
}

// On the disk when it can be had, where reads wait for the device.
class UringReadAheadTest : public ::testing::Test, protected DiskTree {
 protected:
  UringReadAheadTest()
      : DiskTree(access("/var/tmp", W_OK) == 0 ? "/var/tmp" : "/tmp", "plyfold-ahead") {}
  void SetUp() override {
    ASSERT_FALSE(root().empty());
    alarm(120);  // a read that waits forever ends the test program
  }
  void TearDown() override { alarm(0); }
};

// Whole contents only, both ways the engine fetches: each file opened into a registered file
// with its read linked, while files come back during their submission, and, once the engine
// had to wait, each one opened to a descriptor, read when the open came back, and closed.
TEST_F(UringReadAheadTest, HandsBackWholeContentsOnly) {
  const size_t descriptorsBefore = openDescriptors();
  UringReadAheadOptions options;
  options.window = 8;
  options.slotSize = 100;
  options.patience = std::chrono::milliseconds(100);
  std::unique_ptr<ReadAhead> engine = makeUringReadAhead(options);
  if (!engine) GTEST_SKIP() << "io_uring is not available here";
  ASSERT_EQ(engine->window(), 8u);
  write("d/small.txt", "small\n");
  write("d/empty.txt", "");
  write("d/just-under.txt", std::string(99, 'u'));
  write("d/full.txt", std::string(100, 'f'));
  ASSERT_EQ(mkdir(at("d/dir.txt").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(at("d/fifo.txt").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(at("d/idle.txt").c_str(), 0644), 0);
  const int directory = open(at("d").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  struct Case {
    const char* name;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {.name = "small.txt", .want = "small\n"},
      {.name = "empty.txt", .want = std::nullopt},
      {.name = "just-under.txt", .want = std::string(99, 'u')},
      {.name = "full.txt", .want = std::nullopt},
      {.name = "missing.txt", .want = std::nullopt},
      {.name = "dir.txt", .want = std::nullopt},
      {.name = "fifo.txt", .want = std::nullopt},
  };
  // Twice round each way, so every slot is used again after it was taken.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round < 2 ? "linked" : "stepwise");
    if (round == 2) {
      // A FIFO with a writer that writes nothing, in a regular file's place: the engine waits
      // for it until its patience gives it up.
      const int writer = open(at("d/idle.txt").c_str(), O_RDWR);
      ASSERT_GE(writer, 0);
      engine->start(7, directory, "idle.txt");
      EXPECT_EQ(engine->take(7).kind, ReadAhead::Fetched::Kind::kLeftToJob);
      close(writer);
    }
    for (size_t i = 0; i < std::size(cases); ++i) engine->start(i, directory, cases[i].name);
    for (size_t i = std::size(cases); i-- > 0;) {
      // What peek() shows of a file that came back is what take() then gives.
      while (!engine->fetched(i)) {
      }
      const std::optional<std::string_view> peeked = engine->peek(i);
      EXPECT_EQ(peeked ? std::optional<std::string>(*peeked) : std::nullopt, cases[i].want)
          << cases[i].name << ", peeked";
      const ReadAhead::Fetched got = engine->take(i);
      EXPECT_EQ(got.kind == ReadAhead::Fetched::Kind::kContent
                    ? std::optional<std::string>(got.content)
                    : std::nullopt,
                cases[i].want)
          << cases[i].name;
    }
  }
  engine.reset();
  close(directory);
  EXPECT_EQ(openDescriptors(), descriptorsBefore) << "a file opened stepwise was left open";
}

// Each file left to the job gives its buffer back: after several windows of such files (empty,
// filling the slot, missing, abandoned before it was taken), every slot answers as a free one,
// and small files still come back whole.
TEST_F(UringReadAheadTest, FilesLeftToTheJobGiveTheirBuffersBack) {
  UringReadAheadOptions options;
  options.window = 2;
  options.slotSize = 100;
  std::unique_ptr<ReadAhead> engine = makeUringReadAhead(options);
  if (!engine) GTEST_SKIP() << "io_uring is not available here";
  write("d/small.txt", "small\n");
  write("d/empty.txt", "");
  write("d/full.txt", std::string(100, 'f'));
  const int directory = open(at("d").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  for (const char* leftToJob : {"empty.txt", "full.txt", "missing.txt", "abandoned"}) {
    SCOPED_TRACE(leftToJob);
    for (int round = 0; round < 3; ++round) {
      for (size_t slot = 0; slot < 2; ++slot) {
        const bool abandoned = std::string_view(leftToJob) == "abandoned";
        engine->start(slot, directory, abandoned ? "small.txt" : leftToJob);
        if (abandoned) {
          engine->abandon(slot);
        } else {
          EXPECT_EQ(engine->take(slot).kind, ReadAhead::Fetched::Kind::kLeftToJob);
        }
      }
    }
    // Every slot is free again, and answers as one where nothing was started.
    for (size_t slot = 0; slot < 2; ++slot) {
      EXPECT_TRUE(engine->fetched(slot));
      EXPECT_EQ(engine->peek(slot), std::nullopt);
      EXPECT_EQ(engine->take(slot).kind, ReadAhead::Fetched::Kind::kLeftToJob);
      engine->abandon(slot);
    }
    for (size_t slot = 0; slot < 2; ++slot) engine->start(slot, directory, "small.txt");
    for (size_t slot = 0; slot < 2; ++slot) {
      const ReadAhead::Fetched fetched = engine->take(slot);
      EXPECT_EQ(fetched.kind, ReadAhead::Fetched::Kind::kContent);
      EXPECT_EQ(fetched.content, "small\n");
    }
  }
  close(directory);
}

// Where the stop's signal handler writes (see StopRequest).
int stopWriteEnd = -1;
void writeTheStop(int) {
  const int saved = errno;
  (void)!::write(stopWriteEnd, "s", 1);
  errno = saved;
}

// A stop ends the engine's wait for a file that never comes (a FIFO with a writer that writes
// nothing, put where a regular file was listed), and the file is left to nobody: whether the stop
// came before the wait, or lands while the wait is under way, from another thread or from a
// signal's handler (which interrupts the wait), and whether the file was opened with its read
// linked or stepwise (then no descriptor is left open). The patience is long, so a wait that
// went on after the stop would end only when it gave the file up.
TEST_F(UringReadAheadTest, StopEndsTheWaitForAFileThatNeverComes) {
  using namespace std::chrono_literals;
  constexpr auto kPatience = 20s;
  enum class Stop { kBeforeTheWait, kFromAnotherThread, kFromASignalHandler };
  for (const bool stepwise : {false, true})
    for (const Stop stop :
         {Stop::kBeforeTheWait, Stop::kFromAnotherThread, Stop::kFromASignalHandler}) {
      SCOPED_TRACE(stop == Stop::kBeforeTheWait       ? "before the wait"
                   : stop == Stop::kFromAnotherThread ? "from another thread"
                                                      : "from a signal handler");
      SCOPED_TRACE(stepwise ? "fetched stepwise" : "linked");
      const size_t descriptorsBefore = openDescriptors();
      int wake[2];
      ASSERT_EQ(pipe(wake), 0);
      UringReadAheadOptions options;
      options.window = 4;
      options.stopDescriptor = wake[0];
      options.patience = kPatience;
      options.stepwise = stepwise;
      std::unique_ptr<ReadAhead> engine = makeUringReadAhead(options);
      if (!engine) GTEST_SKIP() << "io_uring is not available here";
      ASSERT_EQ(system(("rm -rf '" + at("d") + "'").c_str()), 0);
      ASSERT_EQ(mkdir(at("d").c_str(), 0755), 0);
      ASSERT_EQ(mkfifo(at("d/fifo.txt").c_str(), 0644), 0);
      // A writer that stays and writes nothing: a read of the FIFO waits for it.
      const int writer = open(at("d/fifo.txt").c_str(), O_RDWR);
      ASSERT_GE(writer, 0);
      const int directory = open(at("d").c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(directory, 0);
      engine->start(0, directory, "fifo.txt");
      EXPECT_FALSE(engine->fetched(0));

      // The stop lands a moment after take() has begun to wait (the moment only makes it likely;
      // a stop that comes earlier must end the wait as well).
      std::thread stopper;
      timer_t timer{};
      struct sigaction previous {};
      stopWriteEnd = wake[1];
      if (stop == Stop::kBeforeTheWait) {
        ASSERT_EQ(::write(wake[1], "s", 1), 1);  // as the signal handler does
      } else if (stop == Stop::kFromAnotherThread) {
        stopper = std::thread([&] {
          std::this_thread::sleep_for(200ms);
          EXPECT_EQ(::write(wake[1], "s", 1), 1);
        });
      } else {
        struct sigaction handler {};
        handler.sa_handler = writeTheStop;  // no SA_RESTART: the wait is interrupted
        ASSERT_EQ(sigaction(SIGUSR1, &handler, &previous), 0);
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGUSR1;
        ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
        const itimerspec once{.it_interval = {}, .it_value = {.tv_sec = 0, .tv_nsec = 200'000'000}};
        ASSERT_EQ(timer_settime(timer, 0, &once, nullptr), 0);
      }
      const auto waited = std::chrono::steady_clock::now();
      EXPECT_EQ(engine->take(0).kind, ReadAhead::Fetched::Kind::kStopped);
      // Only an upper bound, far below the patience: the stop takes milliseconds.
      EXPECT_LT(std::chrono::steady_clock::now() - waited, kPatience / 4);
      engine.reset();  // gives up what is in flight without waiting for it
      if (stopper.joinable()) stopper.join();
      if (stop == Stop::kFromASignalHandler) {
        timer_delete(timer);
        sigaction(SIGUSR1, &previous, nullptr);
      }
      close(directory);
      close(writer);
      close(wake[0]);
      close(wake[1]);
      EXPECT_EQ(openDescriptors(), descriptorsBefore) << "a file opened stepwise was left open";
    }
}

TEST_F(UringReadAheadTest, RefusedSetUpFallsBackToReadingInTurn) {
  for (const auto createRing : {&refuse<ENOSYS>, &refuse<EPERM>, &refuse<ENOMEM>}) {
    UringReadAheadOptions options;
    options.createRing = createRing;
    EXPECT_EQ(makeUringReadAhead(options), nullptr);
  }

  // Sizes around the slot and the kernel copy, past the first window of files, and the
  // output inside the tree.
  for (int i = 0; i < 300; ++i) {
    std::string name = "t/d";
    name.append(std::to_string(i / 40)).append("/f").append(std::to_string(i % 40));
    name.append(".txt");
    size_t size = static_cast<size_t>(i * 37 % 3000);
    if (i % 50 == 7) size = (size_t{32} << 10) + static_cast<size_t>(i % 3) - 1;
    if (i % 50 == 9) size = size_t{300} << 10;
    std::string content;
    for (size_t j = 0; content.size() < size; ++j) content.append(j % 9 == 0 ? " \t\n" : "word ");
    content.resize(size);
    write(name, content);
  }
  const std::unique_ptr<FileSystem> system = makeSystemFileSystem();
  const auto refused = []() -> std::unique_ptr<ReadAhead> {
    UringReadAheadOptions options;
    options.createRing = refuse<EPERM>;
    return makeUringReadAhead(options);
  };
  const auto usual = []() -> std::unique_ptr<ReadAhead> { return makeUringReadAhead(); };
  for (const bool removeSpaces : {false, true}) {
    CountingFileSystem inTurn(*system, refused);
    ASSERT_EQ(runConcatenation(inTurn, at("t"), ".txt", at("t/d3/out.txt"), removeSpaces,
                               withEngine(inTurn)),
              std::nullopt);
    const std::string expected = read(at("t/d3/out.txt"));
    EXPECT_EQ(inTurn.opens, 301);
    for (const bool cold : {false, true}) {
      SCOPED_TRACE(std::string(removeSpaces ? "compacted" : "plain") + (cold ? ", cold" : ""));
      if (cold) {
        // Drops the files' pages (those not in use), so the engine has to wait for the disk.
        ASSERT_EQ(std::system(("find '" + at("t") +
                               "' -type f -exec dd if=/dev/null of={} oflag=nocache "
                               "conv=notrunc,fdatasync status=none ';'")
                                  .c_str()),
                  0);
      }
      CountingFileSystem ahead(*system, usual);
      ASSERT_EQ(runConcatenation(ahead, at("t"), ".txt", at("t/d3/out.txt"), removeSpaces,
                                 withEngine(ahead)),
                std::nullopt);
      EXPECT_TRUE(read(at("t/d3/out.txt")) == expected);
      if (!usual()) GTEST_SKIP() << "io_uring is not available here";
      // Files started before the output first reached the disk are opened again (see the
      // job); the rest are written from the bytes read ahead.
      EXPECT_LT(ahead.opens, 200) << "the bytes read ahead were not used";
    }
  }
}

// A ring refused as short of memory (the kernel's answer under an address-space or
// locked-memory limit) and buffers that cannot be had: the engine takes the largest window,
// halving from the one asked for, that fits, or none.
int ringRefusals = 0;  // rings refused before one is set up
int ringAfterRefusals(unsigned entries, io_uring* ring, io_uring_params* params) {
  if (ringRefusals > 0) {
    --ringRefusals;
    return -ENOMEM;
  }
  return io_uring_queue_init_params(entries, ring, params);
}

TEST_F(UringReadAheadTest, ShortOfMemoryTakesASmallerWindow) {
  if (!makeUringReadAhead()) GTEST_SKIP() << "io_uring is not available here";
  struct Case {
    size_t window;
    int refusals;
    size_t want;  // 0: no engine
  };
  const Case cases[] = {
      {.window = 128, .refusals = 1, .want = 64}, {.window = 128, .refusals = 3, .want = 16},
      {.window = 100, .refusals = 2, .want = 25}, {.window = 128, .refusals = 7, .want = 1},
      {.window = 128, .refusals = 8, .want = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window << " files, " << c.refusals << " rings refused");
    ringRefusals = c.refusals;
    UringReadAheadOptions options;
    options.window = c.window;
    options.createRing = ringAfterRefusals;
    const std::unique_ptr<ReadAhead> engine = makeUringReadAhead(options);
    EXPECT_EQ(engine ? engine->window() : 0, c.want);
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  {
    // The window's bytes fit no address space (for 4 files not even a size_t). The sanitizers
    // report such requests instead of refusing them.
    UringReadAheadOptions options;
    options.window = 4;
    options.slotSize = size_t{1} << 62;
    EXPECT_EQ(makeUringReadAhead(options), nullptr);
  }
#endif
  // The smaller window reads whole contents, in every slot.
  ringRefusals = 2;
  UringReadAheadOptions options;
  options.window = 8;
  options.slotSize = 100;
  options.createRing = ringAfterRefusals;
  const std::unique_ptr<ReadAhead> engine = makeUringReadAhead(options);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->window(), 2u);
  write("d/a.txt", "first\n");
  write("d/b.txt", "second\n");
  const int directory = open(at("d").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  engine->start(0, directory, "a.txt");
  engine->start(1, directory, "b.txt");
  EXPECT_EQ(engine->take(1).content, "second\n");
  EXPECT_EQ(engine->take(0).content, "first\n");
  close(directory);
}

// Every file in flight keeps its directory open: the window stays inside the limit.
TEST_F(UringReadAheadTest, HundredThousandFilesUnderADescriptorLimit) {
  constexpr int kDirectories = 1000, kFiles = 100;
  std::string expected;
  ASSERT_EQ(mkdir(at("t").c_str(), 0755), 0);
  for (int d = 0; d < kDirectories; ++d) {
    const std::string dir = at("t/d" + std::to_string(1000 + d));
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (int f = 0; f < kFiles; ++f) {
      std::string name = std::to_string(100 + f);
      name.insert(name.begin(), 'f');
      name.append(".txt");
      const int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, name.data(), name.size()), static_cast<ssize_t>(name.size()));
      close(fd);
      expected += section(dir + "/" + name, name);
    }
  }
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit few = saved;
  few.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  const Error result = concatenateFiles(at("t"), ".txt", at("out"), false);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(result, std::nullopt);
  EXPECT_TRUE(read(at("out")) == expected);
}

}  // namespace
}  // namespace plyfold
