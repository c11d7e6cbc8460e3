// The built program stopped from outside while its job runs (Ctrl+C, a time-out's SIGTERM, a
// closed terminal's SIGHUP): the output must end at a section boundary with the sections that
// were finished, and the process must end by the signal, so that its parent sees which one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "concat/testing/section.h"
#include "support/background_program.h"
#include "support/child_signals.h"
#include "support/run_program.h"
#include "support/slow_mount.h"
#include "support/wait_for_end.h"

namespace {

using e2e::TempDir;
using e2e::waitForEnd;

using plyfold::section;

// Starts the program in dir with standard output and error going to files there (standard
// output to `standardOutput` instead, when given), with the stopping signals at their defaults
// (or `ignored` ignored, as a shell's nohup would leave it), no core dumps, and no file written
// past 2 GiB.
pid_t startProgram(const TempDir& dir, const std::vector<std::string>& args, int ignored = 0,
                   int standardOutput = -1) {
  std::string program = e2e::programPath();
  std::vector<std::string> copies = args;
  std::vector<char*> argv{program.data()};
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);  // no copy of unwritten output in the child
  const pid_t pid = fork();
  if (pid == 0) {
    e2e::giveDefaultSignals();
    if (ignored != 0) std::signal(ignored, SIG_IGN);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const rlimit outputCap{rlim_t{2} << 30, rlim_t{2} << 30};
    setrlimit(RLIMIT_FSIZE, &outputCap);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    const int out = open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(standardOutput >= 0 ? standardOutput : out, 1);
    dup2(err, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

const int kStoppingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Writes t/f0000.txt and on, of size bytes and a few more, and returns their sections in walk
// order; boundaries, when given, gets the length of the sections after each, from 0.
std::string writeFiles(const TempDir& dir, int count, size_t size, int spread,
                       std::vector<size_t>* boundaries = nullptr) {
  std::string all;
  if (boundaries) boundaries->push_back(0);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "t/f%04d.txt", i);
    const std::string content(size + static_cast<size_t>(i % spread),
                              static_cast<char>('a' + i % 26));
    dir.write(name, content);
    all += section(name, content);
    if (boundaries) boundaries->push_back(all.size());
  }
  return all;
}

// Reads what the FIFO holds now (its writer may be gone or still there).
std::string readWaiting(int reader) {
  std::string output;
  char buffer[65536];
  ssize_t n;
  while ((n = read(reader, buffer, sizeof buffer)) > 0)
    output.append(buffer, static_cast<size_t>(n));
  return output;
}

// The output is a FIFO, or a pipe given as -o /dev/stdout, whose reader stops reading after the
// first bytes, with far more left to write than the pipe holds: the program is held in a write.
// One signal must end it there (after the second given to the piece under way), though nobody
// reads on; what the pipe took stays, so the reader gets a prefix of the sections. An ignored
// signal changes nothing: the job goes on when the reader reads again.
TEST(Signals, OutputWhoseReaderStoppedReadingEndsAtOnce) {
  constexpr int kFiles = 1000;
  for (const bool fifoOutput : {true, false}) {
    for (int signal : kStoppingSignals) {
      for (bool ignored : {false, true}) {
        SCOPED_TRACE(std::string(fifoOutput ? "FIFO, " : "pipe, ") + strsignal(signal) +
                     (ignored ? " (ignored)" : ""));
        if (ignored && signal != SIGHUP) continue;  // one ignored signal stands for all
        // The same way through the job: two signals and the ignored one stand for all.
        if (!fifoOutput && signal != SIGINT && signal != SIGTERM && !ignored) continue;
        TempDir dir;
        const std::string all = writeFiles(dir, kFiles, 1000, 7);
        int reader = -1;
        int writer = -1;
        if (fifoOutput) {
          const std::string fifo = dir.path() + "/out.fifo";
          ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
          reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        } else {
          int ends[2];
          ASSERT_EQ(pipe(ends), 0);
          reader = ends[0];
          writer = ends[1];
          ASSERT_EQ(fcntl(reader, F_SETFL, O_NONBLOCK), 0);
        }
        ASSERT_GE(reader, 0);

        const pid_t pid = startProgram(
            dir, {"-d", "t", "-e", ".txt", "-o", fifoOutput ? "out.fifo" : "/dev/stdout"},
            ignored ? signal : 0, writer);
        ASSERT_GT(pid, 0);
        if (writer >= 0) close(writer);  // the program's is the only write end
        // The first bytes: the program is inside its job.
        pollfd ready{reader, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 60000), 1);
        // One read only: reading until nothing waits could take in the whole output while the
        // program keeps refilling the pipe, on a loaded machine.
        char first[4096];
        const ssize_t firstRead = read(reader, first, sizeof first);
        ASSERT_GT(firstRead, 0);
        std::string output(first, static_cast<size_t>(firstRead));
        ASSERT_EQ(kill(pid, signal), 0);
        int status = 0;
        if (ignored) {
          // Reads on until the program closes the pipe.
          for (;;) {
            if (poll(&ready, 1, 60000) != 1) break;
            const std::string more = readWaiting(reader);
            if (more.empty()) break;
            output += more;
          }
          status = waitForEnd(pid);
        } else {
          status = waitForEnd(pid);  // nobody reads meanwhile
          output += readWaiting(reader);
        }
        close(reader);

        // Written to the output itself with -o /dev/stdout, after the sections.
        const std::string success = "File concatenation completed successfully!\n";
        if (ignored) {
          EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
          EXPECT_TRUE(output == (fifoOutput ? all : all + success))
              << output.size() << " of " << all.size() << " bytes";
          EXPECT_EQ(dir.read("stdout"), fifoOutput ? success : "");
        } else {
          EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
          EXPECT_LT(output.size(), all.size());
          EXPECT_TRUE(all.compare(0, output.size(), output) == 0) << "not a prefix of the sections";
          EXPECT_EQ(dir.read("stdout"), "");
        }
        EXPECT_EQ(dir.read("stderr"), "");
      }
    }
  }
}

// The output is a FIFO whose reader keeps reading to the end: a stop leaves it whole sections,
// however the pipe took the piece of them under way (a large write often goes in parts).
TEST(Signals, OutputWhoseReaderKeepsReadingEndsAtASectionBoundary) {
  constexpr int kFiles = 400;
  TempDir dir;
  std::vector<size_t> boundaries;
  const std::string all = writeFiles(dir, kFiles, 16000, 13, &boundaries);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string fifo = dir.path() + "/out.fifo";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const pid_t pid = startProgram(dir, {"-d", "t", "-e", ".txt", "-o", "out.fifo"});
    ASSERT_GT(pid, 0);
    std::string output;
    bool sent = false;
    for (;;) {
      pollfd ready{reader, POLLIN, 0};
      if (poll(&ready, 1, 60000) != 1) break;
      char buffer[65536];
      const ssize_t n = read(reader, buffer, sizeof buffer);
      if (n <= 0) break;  // the program closed the FIFO
      output.append(buffer, static_cast<size_t>(n));
      if (!sent) {
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        sent = true;
      }
    }
    close(reader);
    const int status = waitForEnd(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_LT(output.size(), all.size());
    EXPECT_TRUE(all.compare(0, output.size(), output) == 0) << "not a prefix of the sections";
    EXPECT_TRUE(std::binary_search(boundaries.begin(), boundaries.end(), output.size()))
        << "ends inside a section, at byte " << output.size();
  }
}

// The output is a regular file and the job is compacting, or copying in the kernel, a large file
// after a small one. The test signals the program as soon as the output is first written to
// (inotify, no polling): the small file's section stays, the large one's begun section goes.
// The large file is sparse and far larger than the job gets through before the signal lands,
// however slowly the test is scheduled; the output's size limit only keeps a test that went
// wrong from filling the disk (a copy that does not hear the stop dies of SIGXFSZ there).
TEST(Signals, FileOutputKeepsFinishedSectionsAndLosesTheBegunOne) {
  for (const auto& [signal, compact] : {std::pair{SIGTERM, true}, std::pair{SIGINT, true},
                                        std::pair{SIGTERM, false}, std::pair{SIGHUP, false}}) {
    SCOPED_TRACE(std::string(strsignal(signal)) + (compact ? ", compacting" : ", copying"));
    TempDir dir;
    dir.write("t/a.txt", "A\n");
    dir.write("t/b.txt", "");
    // 64 GiB of zero bytes (a hole, no disk space), which compaction keeps.
    ASSERT_EQ(truncate((dir.path() + "/t/b.txt").c_str(), off_t{64} << 30), 0);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_MODIFY), 0);

    std::vector<std::string> args = {"-d", "t", "-e", ".txt", "-o", "out.txt"};
    if (compact) args.push_back("-r");
    const pid_t pid = startProgram(dir, args);
    ASSERT_GT(pid, 0);
    bool sent = false;
    while (!sent) {
      pollfd ready{watch, POLLIN, 0};
      if (poll(&ready, 1, 60000) <= 0) break;  // a hang: fails below
      alignas(inotify_event) char events[4096];
      const ssize_t n = read(watch, events, sizeof events);
      for (ssize_t at = 0; at < n && !sent;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && std::strcmp(event->name, "out.txt") == 0) {
          ASSERT_EQ(kill(pid, signal), 0);
          sent = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    close(watch);
    if (!sent) kill(pid, SIGKILL);
    const int status = waitForEnd(pid);
    ASSERT_TRUE(sent) << "the output was never written to";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    const std::string output = dir.read("out.txt");
    EXPECT_TRUE(output == section("t/a.txt", compact ? "A" : "A\n")) << output.size() << " bytes";
    EXPECT_EQ(dir.read("stdout"), "");
  }
}

// A stop while the job is well inside a sparse file of a tebibyte, copying it in the kernel or
// compacting it (its zero bytes stay): the signal comes once the output has grown 64 MiB past
// the first section, and the process must end by it soon after, its output grown by a few pieces
// at most, not when the file is through (minutes; the output may not grow past 2 GiB, where the
// job fails). The output holds the finished section before it only.
TEST(Signals, StopInsideAHugeFileEndsSoon) {
  using namespace std::chrono_literals;
  constexpr off_t kSignalAt = off_t{64} << 20;
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compacting" : "copying in the kernel");
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer runs a signal's handler at the next call it intercepts, and the kernel's
    // copy makes none until the file is over.
    if (!compact) continue;
#endif
    TempDir dir;
    dir.write("t/a.txt", "A\n");
    dir.write("t/b.txt", "");
    ASSERT_EQ(truncate((dir.path() + "/t/b.txt").c_str(), off_t{1} << 40), 0);
    std::vector<std::string> args = {"-d", "t", "-e", ".txt", "-o", "out.txt"};
    if (compact) args.push_back("-r");
    e2e::BackgroundProgram program(args, {.cwd = dir.path(), .fileSizeLimit = uint64_t{2} << 30});

    // The output's size, as large as it was seen so far.
    const std::string output = dir.path() + "/out.txt";
    off_t largest = 0;
    const auto look = [&] {
      struct stat info {};
      if (stat(output.c_str(), &info) == 0) largest = std::max(largest, info.st_size);
    };
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    for (look(); largest < kSignalAt && std::chrono::steady_clock::now() < giveUp &&
                 !program.waitForEnd(2ms);
         look()) {
    }
    ASSERT_GE(largest, kSignalAt) << "the job never got far into the large file";
    const auto sent = e2e::BackgroundProgram::Clock::now();
    ASSERT_TRUE(program.signal(SIGTERM));
    while (!program.waitForEnd(2ms) && e2e::BackgroundProgram::Clock::now() - sent < 60s) look();
    ASSERT_TRUE(program.ended()) << "still running a minute after the signal";
    EXPECT_EQ(program.status(), 128 + SIGTERM);
    EXPECT_LT(largest, off_t{1} << 30) << "the job went on after the signal";
    // A generous bound: the stop takes milliseconds, the rest of the file minutes.
    EXPECT_LT(program.endedAt() - sent, 10s)
        << "ended " << e2e::secondsBetween(sent, program.endedAt()) << " s after the signal";
    EXPECT_EQ(dir.read("out.txt"), section("t/a.txt", compact ? "A" : "A\n"));
    EXPECT_EQ(program.out(), "");
  }
}

// A run killed outright (SIGKILL, which no handler sees) while it waits for a read on a mount
// that does not answer, as a network mount whose server is gone: the output holds the sections of
// every file before the slow one already, written out before the wait began. (A stop by a
// handled signal there is HungMount's; a kill while a directory waits is too.)
TEST(Signals, KilledWhileAFileReadWaitsKeepsTheSectionsBefore) {
  using namespace std::chrono_literals;
  E2E_REQUIRE_SLOW_FS();
  TempDir dir;
  dir.write("t/a.c", "A\n");
  const std::string mountPoint = dir.path() + "/t/m";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  e2e::SlowMount mount(mountPoint, {{.path = "b.c", .content = "B\n"},
                                    {.path = "slow.c", .content = "S\n", .options = "read=30"},
                                    {.path = "z.c", .content = "Z\n"}});
  E2E_REQUIRE_MOUNTED(mount);
  e2e::BackgroundProgram program({"-d", "t", "-e", ".c", "-o", "out.txt"}, {.cwd = dir.path()});
  const auto waiting = mount.waitFor("read slow.c", 20s);
  ASSERT_TRUE(waiting) << mount.events();
  std::this_thread::sleep_until(*waiting + 300ms);  // surely inside the wait
  ASSERT_TRUE(program.signal(SIGKILL));
  ASSERT_TRUE(program.waitForEnd(60s)) << "still running a minute after SIGKILL";
  EXPECT_EQ(program.status(), 128 + SIGKILL);
  EXPECT_EQ(dir.read("out.txt"), section("t/a.c", "A\n") + section("t/m/b.c", "B\n"));
}

}  // namespace
