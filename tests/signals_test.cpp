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

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "concat/testing/section.h"
#include "support/child_signals.h"
#include "support/run_program.h"

namespace {

using e2e::TempDir;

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

// The number of whole sections of `all` that `output` consists of, or -1 when it is not such a
// prefix.
int wholeSections(const std::vector<std::string>& all, const std::string& output) {
  std::string prefix;
  for (size_t i = 0; i <= all.size(); ++i) {
    if (prefix == output) return static_cast<int>(i);
    if (i == all.size() || prefix.size() >= output.size()) break;
    prefix += all[i];
  }
  return -1;
}

const int kStoppingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The output is a FIFO that the test stops reading after the first bytes: the program, with far
// more to write than the FIFO and its own buffer hold, is then held inside its job until the
// signal has come, and goes on writing only as the test reads the rest.
TEST(Signals, FifoOutputEndsAtASectionBoundary) {
  constexpr int kFiles = 1000;
  for (int signal : kStoppingSignals) {
    for (bool ignored : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + (ignored ? " (ignored)" : ""));
      if (ignored && signal != SIGHUP) continue;  // one ignored signal stands for all
      TempDir dir;
      std::vector<std::string> sections;
      for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "t/f%04d.txt", i);
        const std::string content(1000 + i % 7, static_cast<char>('a' + i % 26));
        dir.write(name, content);
        sections.push_back(section(name, content));
      }
      const std::string fifo = dir.path() + "/out.fifo";
      ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
      const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);

      const pid_t pid =
          startProgram(dir, {"-d", "t", "-e", ".txt", "-o", "out.fifo"}, ignored ? signal : 0);
      ASSERT_GT(pid, 0);
      std::string output;
      bool sent = false;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{reader, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(reader, buffer, sizeof buffer);
        if (n > 0) output.append(buffer, static_cast<size_t>(n));
        if (n == 0 && sent) break;  // the program has closed the output
        if (!sent && n > 0) {
          ASSERT_EQ(kill(pid, signal), 0);
          sent = true;
        }
      }
      close(reader);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(sent);

      const int whole = wholeSections(sections, output);
      if (ignored) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(whole, kFiles);
        EXPECT_EQ(dir.read("stdout"), "File concatenation completed successfully!\n");
      } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_GE(whole, 1) << output.size() << " bytes, not whole sections";
        EXPECT_LT(whole, kFiles);
        EXPECT_EQ(dir.read("stdout"), "");
      }
      EXPECT_EQ(dir.read("stderr"), "");
    }
  }
}

// The output is a regular file and the job is compacting a large file after a small one. The
// test signals the program as soon as the output is first written to (inotify, no polling): the
// small file's section stays, the large one's begun section goes. The large file is sparse and
// far larger than the job gets through before the signal lands, however slowly the test is
// scheduled; the output's size limit only keeps a test that went wrong from filling the disk.
TEST(Signals, FileOutputKeepsFinishedSectionsAndLosesTheBegunOne) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    dir.write("t/a.txt", "A\n");
    dir.write("t/b.txt", "");
    // 64 GiB of zero bytes (a hole, no disk space), which compaction keeps.
    ASSERT_EQ(truncate((dir.path() + "/t/b.txt").c_str(), off_t{64} << 30), 0);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_MODIFY), 0);

    const pid_t pid = startProgram(dir, {"-d", "t", "-e", ".txt", "-o", "out.txt", "-r"});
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
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(sent) << "the output was never written to";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    const std::string output = dir.read("out.txt");
    EXPECT_TRUE(output == section("t/a.txt", "A")) << output.size() << " bytes";
    EXPECT_EQ(dir.read("stdout"), "");
  }
}

}  // namespace
