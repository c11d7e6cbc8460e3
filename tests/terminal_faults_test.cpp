// The interactive form on a pseudo-terminal, ended every way it can end: the terminal's modes
// must be exactly those from before (what `stty -g` would print), with the cursor shown and
// bracketed paste off. And a clipboard tool that never answers must not hold up the form.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's own handler, to which the program hands a fatal signal on, reports it and
// exits instead of dying of the signal.
constexpr bool kSanitizerTakesCrashes = true;
#else
constexpr bool kSanitizerTakesCrashes = false;
#endif

constexpr std::string_view kHelpLine = "submit: enter \u2022 quit: esc";

// The program on a pseudo-terminal of its own, as if started from a shell; `env` is added to
// the environment (an empty value removes the variable).
class PtyProgram {
 public:
  explicit PtyProgram(const std::string& cwd, const std::map<std::string, std::string>& env = {}) {
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("openpty failed");
    }
    tcgetattr(slave_, &before_);

    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!env.count(entry.substr(0, entry.find('=')))) environment.push_back(entry);
    }
    for (const auto& [name, value] : env) {
      if (!value.empty()) environment.push_back(name + "=" + value);
    }
    std::string program = e2e::programPath();
    std::vector<char*> argv{program.data(), nullptr};
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(master_);
      if (login_tty(slave_) != 0) _exit(126);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }

  ~PtyProgram() {
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
  }

  void type(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  void signal(int number) { kill(pid_, number); }

  // Reads until `text` appears in what came after the output seen so far; false after the
  // time limit.
  bool waitFor(std::string_view text, std::chrono::milliseconds limit = 5000ms) {
    const std::size_t from = output_.size();
    const auto deadline = Clock::now() + limit;
    while (output_.find(text, from) == std::string::npos) {
      if (!readUntil(deadline)) return false;
    }
    return true;
  }

  // The exit status (128 + signal for a signal), or -1 when the program is still running
  // after five seconds.
  int waitExit() {
    const auto deadline = Clock::now() + 5s;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) return -1;
      readUntil(Clock::now() + 20ms);
    }
    exited_ = true;
    while (readUntil(Clock::now() + 20ms)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string& output() const { return output_; }

  // Every setting of the terminal, compared as `stty -g` would show it.
  bool modesAsBefore() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag &&
           now.c_cflag == before_.c_cflag && now.c_lflag == before_.c_lflag &&
           std::memcmp(now.c_cc, before_.c_cc, sizeof now.c_cc) == 0 &&
           cfgetispeed(&now) == cfgetispeed(&before_) && cfgetospeed(&now) == cfgetospeed(&before_);
  }

  // The cursor is shown and bracketed paste is off after the last time they were changed.
  bool screenModesGivenBack() const {
    return output_.rfind("\x1b[?25h") != std::string::npos &&
           output_.rfind("\x1b[?25h") > output_.rfind("\x1b[?25l") &&
           output_.rfind("\x1b[?2004l") != std::string::npos &&
           output_.rfind("\x1b[?2004l") > output_.rfind("\x1b[?2004h");
  }

 private:
  bool readUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, std::max<int>(0, static_cast<int>(left.count()))) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  termios before_{};
  std::string output_;
};

TEST(TerminalFaults, EveryWayOutGivesTheTerminalBackAsItWas) {
  struct Case {
    const char* title;
    std::string keys;   // typed once the form is up; nothing when a signal ends it
    int signal;         // sent once the form is up; 0 for none
    int status;         // the exit status: 0, or 128 + the signal for a crash
    const char* shows;  // a text the run leaves on the terminal, or nothing
  };
  const Case cases[] = {
      {"esc", "\x1b", 0, 0, ""},
      {"ctrl+c", "\x03", 0, 0, ""},
      {"SIGINT", "", SIGINT, 0, ""},
      {"SIGTERM", "", SIGTERM, 0, ""},
      {"SIGHUP", "", SIGHUP, 0, ""},
      {"a failed job", "\t\tmissing/out.txt\t\r", 0, 0,
       "Error: error creating output file: open missing/out.txt: no such file or directory"},
      {"abort", "", SIGABRT, 128 + SIGABRT, ""},
      {"segmentation fault", "", SIGSEGV, 128 + SIGSEGV, ""},
      {"bus error", "", SIGBUS, 128 + SIGBUS, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    e2e::TempDir dir;
    PtyProgram run(dir.path());
    ASSERT_TRUE(run.waitFor(kHelpLine)) << run.output();
    if (!c.keys.empty()) run.type(c.keys);
    if (c.signal != 0) run.signal(c.signal);
    const int status = run.waitExit();
    if (c.status > 128 && kSanitizerTakesCrashes && status != c.status) {
      EXPECT_GT(status, 0);
    } else {
      EXPECT_EQ(status, c.status);
    }
    EXPECT_TRUE(run.modesAsBefore());
    EXPECT_TRUE(run.screenModesGivenBack()) << run.output();
    if (*c.shows != '\0') {
      EXPECT_NE(run.output().find(c.shows), std::string::npos);
    }
  }
}

// A clipboard tool that hangs: keys typed meanwhile are handled at once, the tool is killed
// after the paste's time limit, and the failed paste changes nothing in the field.
TEST(TerminalFaults, HangingClipboardToolDoesNotHoldTheForm) {
  e2e::TempDir dir;
  const std::string bin = dir.path() + "/bin";
  const std::string pidFile = dir.path() + "/tool.pid";
  dir.write("bin/xclip", "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 60\n");
  ASSERT_EQ(chmod((bin + "/xclip").c_str(), 0755), 0);
  PtyProgram run(dir.path(),
                 {{"PATH", bin + ":/usr/bin:/bin"}, {"DISPLAY", ":99"}, {"WAYLAND_DISPLAY", ""}});
  ASSERT_TRUE(run.waitFor(kHelpLine)) << run.output();

  const auto pasted = Clock::now();
  run.type("\x16");  // ctrl+v
  run.type("abc");
  ASSERT_TRUE(run.waitFor("abc")) << run.output();
  // Well inside the tool's time limit of two seconds.
  EXPECT_LT(Clock::now() - pasted, 1500ms);

  pid_t tool = 0;
  for (auto deadline = Clock::now() + 5s; tool == 0 && Clock::now() < deadline;) {
    std::ifstream(pidFile) >> tool;
    if (tool == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(tool, 0) << "the clipboard tool was never started";
  // Killed and reaped once the time limit has passed: no process and no zombie is left.
  bool gone = false;
  for (auto deadline = Clock::now() + 6s; !gone && Clock::now() < deadline;) {
    gone = kill(tool, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
  EXPECT_GE(Clock::now() - pasted, 1900ms);

  run.type("d");
  ASSERT_TRUE(run.waitFor("abcd")) << run.output();
  run.type("\x1b");
  EXPECT_EQ(run.waitExit(), 0);
  EXPECT_TRUE(run.modesAsBefore());
}

}  // namespace
