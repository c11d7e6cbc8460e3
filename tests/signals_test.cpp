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
#include <vector>

#include "concat/testing/section.h"
#include "support/child_signals.h"
#include "support/run_program.h"
#include "support/wait_for_end.h"

namespace {

using e2e::TempDir;
using e2e::waitForEnd;

using plyfold::section;

// Starts the program in dir with standard output and error going to files there, with the
// stopping signals at their defaults (or `ignored` ignored, as a shell's nohup would leave it),
// no core dumps, and no file written past 2 GiB.
pid_t startProgram(const TempDir& dir, const std::vector<std::string>& args, int ignored = 0) {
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
    dup2(out, 1);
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

// The output is a FIFO whose reader stops reading after the first bytes, with far more left to
// write than the FIFO holds: the program is held in a write. One signal must end it there
// (after the second given to the piece under way), though nobody reads on; what the FIFO took
// stays, so the reader gets a prefix of the sections. An ignored signal changes nothing: the job
// goes on when the reader reads again.
TEST(Signals, OutputWhoseReaderStoppedReadingEndsAtOnce) {
  constexpr int kFiles = 1000;
  for (int signal : kStoppingSignals) {
    for (bool ignored : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + (ignored ? " (ignored)" : ""));
      if (ignored && signal != SIGHUP) continue;  // one ignored signal stands for all
      TempDir dir;
      const std::string all = writeFiles(dir, kFiles, 1000, 7);
      const std::string fifo = dir.path() + "/out.fifo";
      ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
      const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);

      const pid_t pid =
          startProgram(dir, {"-d", "t", "-e", ".txt", "-o", "out.fifo"}, ignored ? signal : 0);
      ASSERT_GT(pid, 0);
      // The first bytes: the program is inside its job.
      pollfd ready{reader, POLLIN, 0};
      ASSERT_EQ(poll(&ready, 1, 60000), 1);
      // One read only: reading until nothing waits could take in the whole output while the
      // program keeps refilling the FIFO, on a loaded machine.
      char first[4096];
      const ssize_t firstRead = read(reader, first, sizeof first);
      ASSERT_GT(firstRead, 0);
      std::string output(first, static_cast<size_t>(firstRead));
      ASSERT_EQ(kill(pid, signal), 0);
      int status = 0;
      if (ignored) {
        // Reads on until the program closes the FIFO.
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

      if (ignored) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(output == all) << output.size() << " of " << all.size() << " bytes";
        EXPECT_EQ(dir.read("stdout"), "File concatenation completed successfully!\n");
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

}  // namespace
