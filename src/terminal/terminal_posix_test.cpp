#include "terminal/terminal_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tui {
namespace {

using namespace std::chrono_literals;

// A generous bound that only turns a wait that never ends into a failure.
constexpr auto kHangLimit = 30s;

// A pseudo-terminal pair: the test types into the master side; the terminal
// under test uses the slave side.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    path_ = ptsname(master_);
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0) throw std::runtime_error("cannot open " + path_);
  }
  ~Pty() {
    ::close(slave_);
    ::close(master_);
  }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& path() const { return path_; }
  void type(std::string_view bytes) const {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads what the program wrote to the terminal until it holds `text`; false
  // when it has not come within kHangLimit.
  bool shows(std::string_view text) const {
    std::string out;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (out.find(text) == std::string::npos) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{master_, POLLIN, 0};
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  termios mode() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

bool sameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Reads until `count` messages came. A read that still waits after kHangLimit
// is interrupted, so a message that never comes fails the test instead of
// hanging it.
std::vector<Msg> readMessages(Terminal& terminal, std::size_t count) {
  std::vector<Msg> messages;
  std::mutex mutex;
  std::condition_variable doneChanged;
  bool done = false, gaveUp = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!doneChanged.wait_for(lock, kHangLimit, [&] { return done; })) {
      gaveUp = true;
      terminal.interruptRead();
    }
  });
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (gaveUp || messages.size() >= count) break;
    }
    EXPECT_EQ(terminal.read(messages), std::nullopt);
  }
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  doneChanged.notify_all();
  watchdog.join();
  return messages;
}

// Waits until thread `tid` of this process sleeps in the kernel, as a read
// waiting for input does; false when it has not within kHangLimit.
bool waitUntilSleeping(pid_t tid) {
  const std::string statPath = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat(statPath);
    std::string line;
    std::getline(stat, line);
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd != std::string::npos && line.compare(nameEnd, 4, ") S ") == 0) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

std::vector<std::string> names(const std::vector<Msg>& messages) {
  std::vector<std::string> result;
  for (const auto& m : messages) {
    if (auto* key = std::get_if<KeyMsg>(&m))
      result.push_back(key->name());
    else if (std::holds_alternative<QuitMsg>(m))
      result.push_back("<quit>");
    else if (auto* size = std::get_if<WindowSizeMsg>(&m)) {
      result.push_back("<size " + std::to_string(size->width) + "x" + std::to_string(size->height) +
                       ">");
    } else
      result.push_back("<other>");
  }
  return result;
}

TEST(PosixTerminal, RawModeWhileOpenAndTheSavedModeAfterClose) {
  Pty pty;
  termios before = pty.mode();
  auto terminal = posixTerminal({pty.slave(), pty.slave(), "/nonexistent"});
  ASSERT_EQ(terminal->open(), std::nullopt);
  termios raw = pty.mode();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_cc[VMIN], 1);

  ASSERT_EQ(terminal->leaveRawMode(), std::nullopt);
  EXPECT_TRUE(sameMode(pty.mode(), before));
  ASSERT_EQ(terminal->enterRawMode(), std::nullopt);
  EXPECT_TRUE(sameMode(pty.mode(), raw));

  terminal->close();
  EXPECT_TRUE(sameMode(pty.mode(), before));
  terminal->close();  // a second close changes nothing
  EXPECT_TRUE(sameMode(pty.mode(), before));
}

TEST(PosixTerminal, TypedBytesBecomeKeysAndALoneEscapeBecomesEsc) {
  Pty pty;
  auto terminal = posixTerminal({pty.slave(), pty.slave(), "/nonexistent"});
  ASSERT_EQ(terminal->open(), std::nullopt);
  pty.type("a \x1b[A\x03");
  EXPECT_EQ(names(readMessages(*terminal, 4)),
            (std::vector<std::string>{"a", " ", "up", "ctrl+c"}));
  pty.type("\x1b");
  EXPECT_EQ(names(readMessages(*terminal, 1)), (std::vector<std::string>{"esc"}));
  terminal->close();
}

TEST(PosixTerminal, KeysComeFromTheTerminalDeviceWhenStandardInputIsNotOne) {
  Pty pty;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  auto terminal = posixTerminal({pipeFds[0], pipeFds[1], pty.path()});
  ASSERT_EQ(terminal->open(), std::nullopt);
  pty.type("z");
  EXPECT_EQ(names(readMessages(*terminal, 1)), (std::vector<std::string>{"z"}));
  // Frames still go to the output, terminal or not.
  terminal->write("frame");
  char buffer[16] = {};
  EXPECT_EQ(::read(pipeFds[0], buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "frame");
  terminal->close();
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

TEST(PosixTerminal, FailsWithAClearTextWhenThereIsNoTerminal) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  auto terminal = posixTerminal({pipeFds[0], pipeFds[1], "/nonexistent/tty"});
  EXPECT_EQ(terminal->open(), plyfold::Error("could not open the terminal: open "
                                             "/nonexistent/tty: no such file or directory"));
  // A failed open leaves nothing taken: another terminal can be opened.
  Pty pty;
  auto other = posixTerminal({pty.slave(), pty.slave(), "/nonexistent"});
  EXPECT_EQ(other->open(), std::nullopt);
  other->close();
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

TEST(PosixTerminal, OnlyOneTerminalIsOpenAtATime) {
  Pty pty;
  auto first = posixTerminal({pty.slave(), pty.slave(), "/nonexistent"});
  auto second = posixTerminal({pty.slave(), pty.slave(), "/nonexistent"});
  ASSERT_EQ(first->open(), std::nullopt);
  EXPECT_EQ(second->open(), plyfold::Error("the terminal is already in use"));
  first->close();
  EXPECT_EQ(second->open(), std::nullopt);
  second->close();
}

TEST(PosixTerminal, InterruptReadWakesAWaitingRead) {
  Pty pty;
  auto terminal = posixTerminal({pty.slave(), pty.slave(), "/nonexistent"});
  ASSERT_EQ(terminal->open(), std::nullopt);
  std::vector<Msg> messages;
  std::promise<pid_t> readerId;
  std::thread reader([&] {
    readerId.set_value(gettid());
    EXPECT_EQ(terminal->read(messages), std::nullopt);
  });
  EXPECT_TRUE(waitUntilSleeping(readerId.get_future().get()));
  terminal->interruptRead();
  reader.join();  // hangs here if the read could not be woken
  EXPECT_TRUE(messages.empty());
  terminal->close();
}

TEST(PosixTerminal, SignalsBecomeQuitOrSizeMessagesAndHandlersAreGivenBack) {
  struct Case {
    int signal;
    std::string expected;
  };
  const Case cases[] = {
      {SIGINT, "<quit>"}, {SIGTERM, "<quit>"}, {SIGHUP, "<quit>"}, {SIGWINCH, "<size 33x7>"}};
  Pty pty;
  winsize size{};
  size.ws_col = 33;
  size.ws_row = 7;
  ASSERT_EQ(ioctl(pty.slave(), TIOCSWINSZ, &size), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    struct sigaction before {};
    sigaction(c.signal, nullptr, &before);
    auto terminal = posixTerminal({pty.slave(), pty.slave(), "/nonexistent"});
    ASSERT_EQ(terminal->open(), std::nullopt);
    raise(c.signal);
    EXPECT_EQ(names(readMessages(*terminal, 1)), std::vector<std::string>{c.expected});
    terminal->close();
    struct sigaction after {};
    sigaction(c.signal, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}

// A stop signal and a continue wake a waiting read and are told by takeJobControl(), once.
TEST(PosixTerminal, StopAndContinueSignalsAreToldOnceAndHandlersAreGivenBack) {
  Pty pty;
  for (int signal : {SIGTSTP, SIGCONT}) {
    SCOPED_TRACE(signal);
    struct sigaction before {};
    sigaction(signal, nullptr, &before);
    // An ignored stop signal stays ignored; raised with the default action it would stop us.
    if (signal == SIGTSTP && before.sa_handler != SIG_DFL) continue;
    auto terminal = posixTerminal({pty.slave(), pty.slave(), "/nonexistent"});
    ASSERT_EQ(terminal->open(), std::nullopt);
    raise(signal);
    std::vector<Msg> messages;
    EXPECT_EQ(terminal->read(messages), std::nullopt);  // woken by the signal, not by a key
    EXPECT_TRUE(messages.empty());
    const Terminal::JobControl job = terminal->takeJobControl();
    EXPECT_EQ(job.stopAsked, signal == SIGTSTP);
    EXPECT_EQ(job.continued, signal == SIGCONT);
    const Terminal::JobControl again = terminal->takeJobControl();
    EXPECT_FALSE(again.stopAsked || again.continued);
    terminal->close();
    struct sigaction after {};
    sigaction(signal, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}

// After a continue the terminal is taken again only when its mode is no longer the run's (a
// shell took it while the process was stopped); otherwise the form would be painted twice.
TEST(PosixTerminal, RetakeSetsRawModeOnlyWhenTheModeWasChanged) {
  Pty pty;
  const termios before = pty.mode();
  auto terminal = posixTerminal({pty.slave(), pty.slave(), "/nonexistent"});
  ASSERT_EQ(terminal->open(), std::nullopt);
  const termios raw = pty.mode();
  bool retaken = true;
  ASSERT_EQ(terminal->retake(retaken), std::nullopt);
  EXPECT_FALSE(retaken);
  ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &before), 0);  // as a shell does on a stop
  ASSERT_EQ(terminal->retake(retaken), std::nullopt);
  EXPECT_TRUE(retaken);
  EXPECT_TRUE(sameMode(pty.mode(), raw));
  terminal->close();
  EXPECT_TRUE(sameMode(pty.mode(), before));
}

TEST(PosixTerminal, QuestionReadsOneByteAtATimeInLineMode) {
  Pty pty;
  auto terminal = posixTerminal({pty.slave(), pty.slave(), "/nonexistent"});
  ASSERT_EQ(terminal->open(), std::nullopt);
  ASSERT_EQ(terminal->leaveRawMode(), std::nullopt);
  pty.type("y\nrest\n");
  std::string answer;
  std::getline(terminal->lineInput(), answer);
  EXPECT_EQ(answer, "y");
  // The next line was left in the terminal for whoever reads next.
  char buffer[16] = {};
  EXPECT_EQ(::read(pty.slave(), buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "rest\n");

  terminal->lineOutput() << "Sure? " << std::flush;
  EXPECT_TRUE(pty.shows("Sure? "));

  // An interrupt while waiting for the answer ends it as end of input.
  raise(SIGINT);
  EXPECT_EQ(terminal->lineInput().get(), std::char_traits<char>::eof());
  terminal->lineInput().clear();
  ASSERT_EQ(terminal->enterRawMode(), std::nullopt);
  EXPECT_EQ(names(readMessages(*terminal, 1)), std::vector<std::string>{"<quit>"});
  terminal->close();
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerTakesCrashes = true;
#else
constexpr bool kSanitizerTakesCrashes = false;
#endif

// A crash while the terminal is raw gives the saved mode back and shows the
// cursor before the process dies of its signal.
TEST(PosixTerminal, CrashRestoresTheSavedMode) {
  struct Case {
    const char* title;
    void (*crash)();
    int signal;
  };
  const Case cases[] = {
      {"abort", [] { abort(); }, SIGABRT},
      {"segmentation fault", [] { raise(SIGSEGV); }, SIGSEGV},
      {"uncaught exception", [] { std::terminate(); }, SIGABRT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Pty pty;
    termios before = pty.mode();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto terminal = posixTerminal({pty.slave(), pty.slave(), "/nonexistent"});
      if (terminal->open()) _exit(99);
      c.crash();
      _exit(98);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (kSanitizerTakesCrashes && WIFEXITED(status)) {
      // The sanitizer's handler, which ours hands the signal on to, reports
      // the crash and exits instead of dying of the signal.
      EXPECT_NE(WEXITSTATUS(status), 98);
      EXPECT_NE(WEXITSTATUS(status), 99);
    } else if (kSanitizerTakesCrashes && WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) {
      // ... or aborts after its report (abort_on_error=1, as the
      // reliability checks run it).
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signal);
    }
    EXPECT_TRUE(sameMode(pty.mode(), before));
    EXPECT_TRUE(pty.shows("\x1b[?25h"));
  }
}

}  // namespace
}  // namespace tui
