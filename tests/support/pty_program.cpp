#include "support/pty_program.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/child_signals.h"
#include "support/run_program.h"

extern char** environ;

namespace e2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

PtyProgram::PtyProgram(const std::string& cwd, const PtyOptions& options) {
  winsize size{};
  size.ws_col = options.columns;
  size.ws_row = options.rows;
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  tcgetattr(slave_, &before_);

  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool unset =
        std::any_of(options.unsetEnvPrefixes.begin(), options.unsetEnvPrefixes.end(),
                    [&](const std::string& prefix) { return name.starts_with(prefix); });
    // A name listed in `env` is dropped here even when its new value is empty, so no name is added
    // twice: with {"TERM", "dumb"} an inherited TERM=xterm goes and TERM=dumb is appended below,
    // while {"TERM", ""} leaves no TERM at all.
    if (!unset && !options.env.count(name)) environment.push_back(entry);
  }
  for (const auto& [name, value] : options.env) {
    if (!value.empty()) environment.push_back(name + "=" + value);
  }
  std::string program = options.program.empty() ? programPath() : options.program;
  std::vector<std::string> args = options.args;
  // These arrays point into `program`, `args` and `environment`, which must not change from here
  // until the fork.
  std::vector<char*> argv{program.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int inputPipe[2] = {-1, -1};
  if (options.input) {
    // Small enough for the pipe's buffer: written whole before the program starts.
    if (pipe(inputPipe) != 0) throw std::runtime_error("pipe failed");
    // Nothing reads the pipe before the fork, so more bytes than it can hold would block this
    // write for good. Closing the write end afterwards gives the program an end of input.
    const std::string& bytes = *options.input;
    if (::write(inputPipe[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("writing the input pipe failed");
    }
    ::close(inputPipe[1]);
  }
  int outputPipe[2] = {-1, -1};
  if (options.outputToClosedPipe) {
    if (pipe(outputPipe) != 0) throw std::runtime_error("pipe failed");
    ::close(outputPipe[0]);
  }

  int reportPipe[2] = {-1, -1};
  if (options.asShellJob && pipe(reportPipe) != 0) throw std::runtime_error("pipe failed");

  // Runs between fork and exec: only async-signal-safe calls (made here, before the fork).
  const std::function<void()> execProgram = [&] {
    // Has to follow login_tty, which puts the terminal on descriptors 0, 1 and 2; the pipes then
    // replace it only where the options ask for one. Exit status 126 means the setup failed, 127
    // that execve did.
    if (inputPipe[0] >= 0 && dup2(inputPipe[0], 0) != 0) _exit(126);
    if (outputPipe[1] >= 0 && dup2(outputPipe[1], 1) != 1) _exit(126);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    giveDefaultSignals();
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  };

  // What the test program has written but not flushed must not reach the terminal twice (a
  // child that exits through the C library writes its copy out).
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(master_);
    // login_tty also makes the terminal the controlling one, which a program with redirected input
    // can still open as /dev/tty.
    if (login_tty(slave_) != 0) _exit(126);  // new session, the pty as its terminal
    if (!options.asShellJob) execProgram();
    runAsShell(reportPipe[1], before_, execProgram);
  }
  if (inputPipe[0] >= 0) ::close(inputPipe[0]);
  if (outputPipe[1] >= 0) ::close(outputPipe[1]);
  program_ = pid_;
  if (options.asShellJob) {
    ::close(reportPipe[1]);
    reports_ = reportPipe[0];
    pollfd ready{reports_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(kWaitLimit.count())) != 1 ||
        ::read(reports_, &program_, sizeof program_) != sizeof program_) {
      throw std::runtime_error("the shell's stand-in did not start the program");
    }
  }
}

PtyProgram::~PtyProgram() {
  if (pid_ > 0 && !exited_) {
    if (program_ != pid_) kill(program_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  ::close(master_);
  ::close(slave_);
  if (reports_ >= 0) ::close(reports_);
}

// The shell's stand-in: starts the program in a process group of its own in the terminal's
// foreground, reports its pid, then on each stop sets the terminal's modes back to `before`
// and reports whether the program had done so itself. Ends with the program's status, a
// signal's as 128 + its number.
void PtyProgram::runAsShell(int reports, const termios& before,
                            const std::function<void()>& execProgram) {
  ::signal(SIGTTOU, SIG_IGN);  // sets the foreground group and the modes from the background
  // The child inherits the ignored SIGTTOU, so its own tcsetpgrp cannot stop it; execProgram then
  // puts the default back before the program starts.
  const pid_t job = fork();
  if (job < 0) _exit(126);
  if (job == 0) {
    ::close(reports);
    setpgid(0, 0);
    tcsetpgrp(0, getpid());  // done by both, so neither the program nor the report waits
    execProgram();
    _exit(127);
  }
  setpgid(job, job);
  tcsetpgrp(0, job);
  if (::write(reports, &job, sizeof job) != sizeof job) _exit(126);
  for (;;) {
    int status = 0;
    // WUNTRACED makes waitpid return for a stop as well as for the end, so the loop goes round
    // once per stop.
    if (waitpid(job, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      _exit(126);
    }
    if (WIFSTOPPED(status)) {
      termios now{};
      tcgetattr(0, &now);
      // The modes must be compared before the next line resets them, or each stop would look like
      // 'B'.
      const char report = sameModes(now, before) ? 'B' : 'C';
      tcsetattr(0, TCSANOW, &before);
      if (::write(reports, &report, 1) != 1) _exit(126);
      continue;
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
}

StopReport PtyProgram::waitStopped() {
  pollfd ready{reports_, POLLIN, 0};
  char report = 0;
  if (reports_ < 0 || poll(&ready, 1, static_cast<int>(kWaitLimit.count())) != 1 ||
      ::read(reports_, &report, 1) != 1) {
    return StopReport::kNone;
  }
  return report == 'B' ? StopReport::kModesAsBefore : StopReport::kModesLeftChanged;
}

void PtyProgram::type(std::string_view bytes) {
  // A failed assertion records the failure and leaves only this method; the test itself goes on.
  ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void PtyProgram::signal(int number) { kill(program_, number); }

bool PtyProgram::signalTaken(int number) {
  kill(program_, number);
  // The masks in /proc have signal n at bit n - 1: SIGINT, number 2, is 0x2. SigPnd holds what is
  // pending for the thread, ShdPnd for the whole process, and kill uses the latter. When the
  // process is gone there are no lines to read, which counts as taken.
  const unsigned long long bit = 1ULL << (number - 1);
  const auto deadline = Clock::now() + kWaitLimit;
  while (Clock::now() < deadline) {
    std::ifstream status("/proc/" + std::to_string(program_) + "/status");
    bool pending = false;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
        pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
      }
    }
    if (!pending) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

void PtyProgram::resize(int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &size);
}

bool PtyProgram::waitFor(std::string_view text, std::chrono::milliseconds limit) {
  // Text read by earlier waits does not count: with 500 bytes in `output_`, the search starts at
  // byte 500. Each pass searches again from there, so a text split over two reads is found.
  const std::size_t from = output_.size();
  const auto deadline = Clock::now() + limit;
  while (output_.find(text, from) == std::string::npos) {
    if (!readUntil(deadline)) return false;
  }
  return true;
}

bool PtyProgram::waitUntil(const std::function<bool(const std::string& output)>& done,
                           std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // `done` is asked before the first read, so a state already reached returns at once, unlike in
  // waitFor.
  while (!done(output_)) {
    if (!readUntil(deadline)) return false;
  }
  return true;
}

int PtyProgram::waitExit() {
  const auto deadline = Clock::now() + kWaitLimit;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) return -1;
    // Keeps draining the terminal, since a program blocked on writing to a full one would never
    // exit; the 20 ms slices set how often the exit is checked.
    readUntil(Clock::now() + 20ms);
  }
  exited_ = true;
  // The terminal hands output on in order, so once a marker written after the exit has come
  // through, so has everything the program wrote: no guess at how long that takes.
  constexpr std::string_view kMarker = "<plyfold test: end of run>";
  if (::write(slave_, kMarker.data(), kMarker.size()) == static_cast<ssize_t>(kMarker.size()) &&
      waitFor(kMarker, kWaitLimit)) {
    output_.erase(output_.rfind(kMarker), kMarker.size());
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool PtyProgram::sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

bool PtyProgram::modesAsBefore() const {
  termios now{};
  tcgetattr(slave_, &now);
  return sameModes(now, before_);
}

bool PtyProgram::readUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  pollfd ready{master_, POLLIN, 0};
  // A deadline already passed becomes 0, which still picks up bytes that are waiting; a negative
  // timeout would make poll wait without limit.
  if (poll(&ready, 1, std::max<int>(0, static_cast<int>(left.count()))) <= 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;
  output_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace e2e
