#include "terminal/terminal_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <streambuf>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/one_byte_input.h"
#include "base/system_error.h"
#include "terminal/key_decoder.h"
#include "terminal/question_output.h"

namespace tui {
namespace {

constexpr std::array kQuitSignals{SIGINT, SIGTERM, SIGHUP};
constexpr std::array kFatalSignals{SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// Every other signal whose default action ends the process. Each gives the
// terminal back and then ends the process as it would have; those that were
// ignored or handled when the terminal was taken are left as they were.
std::vector<int> endingSignals() {
  std::vector<int> signals{SIGQUIT, SIGPIPE,   SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
                           SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,  SIGTRAP};
#ifdef __linux__
  for (int signal : {SIGPOLL, SIGPWR, SIGSTKFLT}) signals.push_back(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
#endif
  return signals;
}

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "signal handlers need lock-free atomics");

// Everything a signal handler may touch. Handlers are process-wide, so this is
// too; it is filled by open() before any handler is installed and emptied by
// close() after they are removed.
struct SignalBoard {
  std::atomic<int> wakeWriteFd{-1};    // write end of the self-pipe
  std::atomic<int> wakesUnderWay{0};   // handlers between reading wakeWriteFd and writing to it
  std::atomic<bool> quit{false};       // an interrupt, terminate or hang-up came
  std::atomic<bool> resized{false};    // the window size changed
  std::atomic<bool> stopAsked{false};  // a stop signal came (SIGTSTP)
  std::atomic<bool> continued{false};  // the process was continued (SIGCONT)
  std::atomic<bool> crashRestorePending{false};
  std::atomic<bool> loopBusy{false};        // the loop is inside one call of the program
  std::atomic<int> interruptsWhileBusy{0};  // since that call began
  int ttyFd = -1;
  int outputFd = -1;
  termios saved{};
};

SignalBoard board;
std::atomic<bool> terminalInUse{false};
std::terminate_handler previousTerminate = nullptr;
struct sigaction previousActions[NSIG];

void wakeReader() {
  int saved = errno;
  board.wakesUnderWay.fetch_add(1);
  int fd = board.wakeWriteFd.load();
  if (fd >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(fd, &byte, 1);
  }
  board.wakesUnderWay.fetch_sub(1);
  errno = saved;
}

// Async-signal-safe: tcsetattr and write only, once.
void restoreAfterCrash() {
  if (!board.crashRestorePending.exchange(false)) return;
  tcsetattr(board.ttyFd, TCSANOW, &board.saved);
  [[maybe_unused]] ssize_t ignored =
      ::write(board.outputFd, kCrashSequence.data(), kCrashSequence.size());
}

// One more interrupt came; true when it is the second while the loop is busy, which then
// cannot take it (a job that never returns: an output nobody reads, a hung mount).
bool secondInterruptWhileBusy() {
  return board.loopBusy.load() && board.interruptsWhileBusy.fetch_add(1) >= 1;
}

// Gives the terminal back and ends the process by `signal`'s default action, from a handler
// or a thread: the status is the one that signal gives. Async-signal-safe.
void endByInterrupt(int signal) {
  restoreAfterCrash();
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

void onQuitSignal(int signal) {
  if (secondInterruptWhileBusy()) endByInterrupt(signal);
  board.quit.store(true);
  wakeReader();
}

void onResizeSignal(int) {
  board.resized.store(true);
  wakeReader();
}

void onStopSignal(int) {
  board.stopAsked.store(true);
  wakeReader();
}

void onContinueSignal(int) {
  board.continued.store(true);
  wakeReader();
}

void onFatalSignal(int signal) {
  restoreAfterCrash();
  // Hand the signal on: the previous handler (or the default action) takes it
  // as soon as this handler returns.
  sigaction(signal, &previousActions[signal], nullptr);
  raise(signal);
}

void onEndingSignal(int signal, siginfo_t* info, void*) {
  // A write to a pipe whose reader has gone raises SIGPIPE as if the process
  // had sent it to itself. That write then fails with EPIPE, and the run ends
  // with that error instead of a silent death.
  if (signal == SIGPIPE && info != nullptr && info->si_code == SI_USER &&
      info->si_pid == getpid()) {
    return;
  }
  onFatalSignal(signal);
}

[[noreturn]] void onTerminate() {
  restoreAfterCrash();
  if (previousTerminate) previousTerminate();
  std::abort();
}

struct sigaction stopAction() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = onStopSignal;
  return action;
}

void installStopHandler() {
  const struct sigaction action = stopAction();
  sigaction(SIGTSTP, &action, nullptr);
}

// Stops the process as SIGTSTP itself would have stopped it, so the shell reports the job as
// stopped by it, and returns once it is continued; `handled`: SIGTSTP has our handler, which is
// put back then. Where the stop signal is discarded (a process group that no shell controls),
// this returns at once.
void stopAsTheSignalWould(bool handled) {
  if (handled) signal(SIGTSTP, SIG_DFL);
  sigset_t stopSignal;
  sigemptyset(&stopSignal);
  sigaddset(&stopSignal, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &stopSignal, nullptr);
  raise(SIGTSTP);
  if (handled) installStopHandler();
}

// The system discards a stop signal sent to an orphaned process group, one that no shell
// controls (`setsid plyfold`, `xterm -e plyfold`, `script -c plyfold`): the group of the
// session's leader, or one whose parent is outside the session (the group is kept by a parent
// in another group of the same session, as a shell's job is).
bool stopWouldBeDiscarded() {
  const pid_t session = getsid(0);
  return getpgrp() == session || getsid(getppid()) != session;
}

void drain(int fd) {
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

// Writes all of `bytes`: 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // An output left non-blocking by another program: wait until it drains.
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, -1);
    } else if (n == 0 || errno != EINTR) {
      return n == 0 ? EIO : errno;
    }
  }
  return 0;
}

// Reads the key device one byte per read(2), so a question never consumes
// more than its answer; ends early (as end of input) on a quit signal. The
// suspend key there (line mode) stops the process, as at any shell prompt; once
// continued, the line mode is set again (the shell may have left its own) and
// the question reads on.
class QuestionInput : public plyfold::OneByteInput {
 public:
  void attach(int fd, int wakeReadFd) {
    fd_ = fd;
    wakeReadFd_ = wakeReadFd;
    setg(nullptr, nullptr, nullptr);
  }

  // Bytes typed ahead are echoed to `echoFd` unless it is -1.
  void setTypedAhead(std::string text, int echoFd) {
    OneByteInput::setTypedAhead(std::move(text));
    echoFd_ = echoFd;
  }

 protected:
  void typedAheadGiven(char byte) override {
    if (echoFd_ >= 0) writeAll(echoFd_, std::string_view(&byte, 1));
  }

  bool readByte(char& byte) override {
    for (;;) {
      if (board.quit.load()) return false;
      if (board.stopAsked.exchange(false)) {
        stopAsTheSignalWould(true);
        tcsetattr(board.ttyFd, TCSANOW, &board.saved);
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeReadFd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents) drain(wakeReadFd_);
      if (!fds[0].revents) continue;
      ssize_t n = ::read(fd_, &byte, 1);
      if (n == 1) return true;
      if (n < 0 && errno == EINTR) continue;
      return false;  // end of input or a read error
    }
  }

 private:
  int fd_ = -1;
  int wakeReadFd_ = -1;
  int echoFd_ = -1;
};

class QuestionOutput : public QuestionOutputBase {
 public:
  explicit QuestionOutput(int fd) : fd_(fd) {}

 protected:
  bool writeText(std::string_view text) override { return writeAll(fd_, text) == 0; }

 private:
  int fd_;
};

class PosixTerminal final : public Terminal {
 public:
  explicit PosixTerminal(PosixTerminalConfig config)
      : config_(std::move(config)),
        questionOutput_(config_.outputFd),
        lineInput_(&questionInput_),
        lineOutput_(&questionOutput_) {}

  ~PosixTerminal() override { close(); }

  plyfold::Error open() override {
    if (isOpen_) return std::nullopt;
    if (terminalInUse.exchange(true)) return std::string("the terminal is already in use");
    if (plyfold::Error error = takeDevice()) {
      releaseDevice();
      terminalInUse.store(false);
      return error;
    }
    isOpen_ = true;
    board.ttyFd = ttyFd_;
    board.outputFd = config_.outputFd;
    board.saved = saved_;
    board.quit.store(false);
    board.resized.store(false);
    board.stopAsked.store(false);
    board.continued.store(false);
    board.loopBusy.store(false);
    board.wakeWriteFd.store(wakeWriteFd_);
    installSignalHandlers();
    if (plyfold::Error error = enterRawMode()) {
      close();
      return error;
    }
    board.crashRestorePending.store(true);
    previousTerminate = std::set_terminate(onTerminate);
    questionInput_.attach(config_.inputFd, wakeReadFd_);
    return std::nullopt;
  }

  void close() override {
    if (!isOpen_) return;
    isOpen_ = false;
    board.crashRestorePending.store(false);
    std::set_terminate(previousTerminate);
    tcsetattr(ttyFd_, TCSANOW, &saved_);
    restoreSignalHandlers();
    // Once the output is known to be a closed pipe, writing the run's error
    // to it must fail with EPIPE rather than kill the process and hide it.
    if (outputClosed_.load()) signal(SIGPIPE, SIG_IGN);
    board.wakeWriteFd.store(-1);
    // A handler on another thread (a continue as the run ends) may still hold the descriptor:
    // it is closed only once none does.
    while (board.wakesUnderWay.load() != 0) std::this_thread::yield();
    releaseDevice();
    terminalInUse.store(false);
  }

  plyfold::Error write(std::string_view bytes) override {
    const int error = writeAll(config_.outputFd, bytes);
    if (error == 0) return std::nullopt;
    if (error == EPIPE) outputClosed_.store(true);
    return "error writing to standard output: " + plyfold::systemErrorReason(error);
  }

  plyfold::Error windowSize(std::optional<WindowSizeMsg>& size) override {
    size.reset();
    if (!isatty(config_.outputFd)) return std::nullopt;
    winsize cells{};
    if (ioctl(config_.outputFd, TIOCGWINSZ, &cells) != 0) {
      return "error getting the window size: " + plyfold::systemErrorReason(errno);
    }
    size = WindowSizeMsg{cells.ws_col, cells.ws_row};
    return std::nullopt;
  }

  plyfold::Error read(std::vector<Msg>& messages) override {
    // The flags are looked at before waiting and after every wake-up: a
    // question asked meanwhile may have emptied the pipe that rang for them.
    if (plyfold::Error error = takeSignalFlags(messages)) return error;
    if (!messages.empty()) return std::nullopt;
    pollfd fds[2] = {{wakeReadFd_, POLLIN, 0}, {ttyFd_, POLLIN, 0}};
    // After the terminal has gone, only a wake-up is worth waiting for.
    nfds_t count = gone_ ? 1 : 2;
    int ready = poll(fds, count, pollTimeout());
    if (ready < 0 && errno != EINTR)
      return "error reading input: poll: " + plyfold::systemErrorReason(errno);
    if (ready > 0 && fds[0].revents) drain(wakeReadFd_);
    if (plyfold::Error error = takeSignalFlags(messages)) return error;
    if (ready > 0 && !gone_ && fds[1].revents) {
      if (fds[1].revents & POLLNVAL) {
        return std::string("error reading input: the terminal was closed");
      }
      const std::size_t before = messages.size();
      if (plyfold::Error error = readKeys(messages)) return error;
      endOnSecondInterruptKey(messages, before);
    }
    append(messages, decoder_.expire(Clock::now()));
    return std::nullopt;
  }

  void interruptRead() override {
    char byte = 0;
    [[maybe_unused]] ssize_t ignored = ::write(wakeWriteFd_, &byte, 1);
  }

  plyfold::Error leaveRawMode() override {
    if (tcsetattr(ttyFd_, TCSANOW, &saved_) != 0) {
      return "error setting terminal mode: " + plyfold::systemErrorReason(errno);
    }
    questionOutput_.startLine();
    return std::nullopt;
  }

  plyfold::Error enterRawMode() override {
    // An answer read from a pipe or a file is not echoed, so the question's
    // line may still be open: end it, or the next frame would overwrite it.
    if (!questionOutput_.atLineStart() && !isatty(config_.inputFd)) {
      writeAll(config_.outputFd, "\n");
      questionOutput_.startLine();
    }
    questionInput_.setTypedAhead({}, -1);
    termios raw = rawMode(saved_);
    if (tcsetattr(ttyFd_, TCSANOW, &raw) != 0) {
      return "error setting terminal mode: " + plyfold::systemErrorReason(errno);
    }
    return std::nullopt;
  }

  void setLoopBusy(bool busy) override {
    if (busy) board.interruptsWhileBusy.store(0);
    board.loopBusy.store(busy);
  }

  JobControl takeJobControl() override {
    // A stop that would be discarded is not asked: giving the terminal back for it would only
    // leave a second copy of the frame below the first.
    const bool stopAsked = board.stopAsked.exchange(false) && !stopWouldBeDiscarded();
    return {.stopAsked = stopAsked, .continued = board.continued.exchange(false)};
  }

  void stopProcess() override {
    tcsetattr(ttyFd_, TCSANOW, &saved_);
    givenBack_ = true;
    stopAsTheSignalWould(stopHandled_);
  }

  plyfold::Error retake(bool& retaken) override {
    retaken = false;
    termios now{};
    const termios raw = rawMode(saved_);
    const bool givenBack = std::exchange(givenBack_, false);
    // A continue after which the terminal is as the run left it (nobody took it meanwhile)
    // needs nothing: painting anew would only leave a second copy of the form.
    if (!givenBack && tcgetattr(ttyFd_, &now) == 0 && sameModes(now, raw)) return std::nullopt;
    if (tcsetattr(ttyFd_, TCSANOW, &raw) != 0) {
      return "error setting terminal mode: " + plyfold::systemErrorReason(errno);
    }
    retaken = true;
    return std::nullopt;
  }

  std::istream& lineInput() override { return lineInput_; }
  std::ostream& lineOutput() override { return lineOutput_; }

  bool questionReadsKeyDevice() override { return ttyFd_ >= 0 && ttyFd_ == config_.inputFd; }

  void setTypedAhead(std::string text) override {
    // Typed in raw mode, the bytes were not echoed; line mode would have.
    const int echoFd = (saved_.c_lflag & ECHO) != 0 ? ttyFd_ : -1;
    questionInput_.setTypedAhead(std::move(text), echoFd);
  }

 private:
  using Clock = std::chrono::steady_clock;

  static void append(std::vector<Msg>& to, std::vector<Msg> from) {
    for (auto& message : from) to.push_back(std::move(message));
  }

  // Milliseconds until the decoder has something to resolve, rounded up; -1
  // (wait for ever) when nothing waits.
  int pollTimeout() const {
    std::optional<Clock::time_point> deadline = decoder_.deadline();
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
  }

  plyfold::Error takeSignalFlags(std::vector<Msg>& messages) {
    if (board.resized.exchange(false)) {
      std::optional<WindowSizeMsg> size;
      if (plyfold::Error error = windowSize(size)) return error;
      if (size) messages.emplace_back(*size);
    }
    if (board.quit.exchange(false)) messages.emplace_back(QuitMsg{});
    return std::nullopt;
  }

  // The interrupt key of the terminal's line mode (ctrl+c as a rule), typed while the loop is
  // busy, counts as the interrupt signal it would have sent there.
  void endOnSecondInterruptKey(const std::vector<Msg>& messages, std::size_t from) const {
    const cc_t interrupt = saved_.c_cc[VINTR];
    if (interrupt < 1 || interrupt > 26) return;
    const std::string name = std::string("ctrl+") + static_cast<char>('a' + interrupt - 1);
    for (std::size_t i = from; i < messages.size(); ++i) {
      const auto* key = std::get_if<KeyMsg>(&messages[i]);
      if (key && key->kind == KeyMsg::Kind::Named && !key->alt && key->named == name &&
          secondInterruptWhileBusy()) {
        endByInterrupt(SIGINT);
      }
    }
  }

  static bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
  }

  plyfold::Error readKeys(std::vector<Msg>& messages) {
    char buffer[1024];
    ssize_t n = ::read(ttyFd_, buffer, sizeof buffer);
    if (n > 0) {
      append(messages,
             decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), Clock::now()));
    } else if (n == 0 || errno == EIO) {
      // The terminal hung up: end quietly, as after a hang-up signal.
      gone_ = true;
      messages.emplace_back(QuitMsg{});
    } else if (errno != EINTR && errno != EAGAIN) {
      return "error reading input: read: " + plyfold::systemErrorReason(errno);
    }
    return std::nullopt;
  }

  plyfold::Error takeDevice() {
    if (isatty(config_.inputFd)) {
      ttyFd_ = config_.inputFd;
    } else {
      ttyFd_ = ::open(config_.ttyPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (ttyFd_ < 0) {
        return "could not open the terminal: open " + config_.ttyPath + ": " +
               plyfold::systemErrorReason(errno);
      }
      ownsTty_ = true;
    }
    if (tcgetattr(ttyFd_, &saved_) != 0)
      return "error getting terminal mode: " + plyfold::systemErrorReason(errno);
    int fds[2];
    if (pipe(fds) != 0)
      return "error creating a wake-up pipe: " + plyfold::systemErrorReason(errno);
    wakeReadFd_ = fds[0];
    wakeWriteFd_ = fds[1];
    for (int fd : fds) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return std::nullopt;
  }

  void releaseDevice() {
    if (ownsTty_ && ttyFd_ >= 0) ::close(ttyFd_);
    ownsTty_ = false;
    ttyFd_ = -1;
    // The write end first: a handler on another thread that still holds it (a continue that
    // comes as the run ends) then fails to write instead of raising SIGPIPE on a pipe whose
    // read end is gone.
    for (int* fd : {&wakeWriteFd_, &wakeReadFd_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  void installSignalHandlers() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // Restarted system calls keep interrupted file work (the job) correct;
    // the key reader's poll() wakes through the self-pipe.
    action.sa_flags = SA_RESTART;
    action.sa_handler = onQuitSignal;
    for (int signal : kQuitSignals) install(signal, action);
    action.sa_handler = onResizeSignal;
    install(SIGWINCH, action);
    action.sa_handler = onContinueSignal;
    install(SIGCONT, action);
    installStopHandlerIfDefault();
    action.sa_handler = onFatalSignal;
    action.sa_flags = 0;
    for (int signal : kFatalSignals) install(signal, action);
    action.sa_sigaction = onEndingSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    for (int signal : endingSignals()) {
      if (isDefault(signal)) install(signal, action);
    }
  }

  // Installs `action` for `signal` and registers its undo: restoreSignalHandlers() puts back
  // what was there before.
  void install(int signal, const struct sigaction& action) {
    if (sigaction(signal, &action, &previousActions[signal]) == 0) installed_.push_back(signal);
  }

  static bool isDefault(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
           current.sa_handler == SIG_DFL;
  }

  // A stop signal that was ignored when the run began (a shell without job control) stays
  // ignored; otherwise the run gives the terminal back before it stops.
  void installStopHandlerIfDefault() {
    stopHandled_ = isDefault(SIGTSTP);
    if (stopHandled_) install(SIGTSTP, stopAction());
  }

  void restoreSignalHandlers() {
    for (auto signal = installed_.rbegin(); signal != installed_.rend(); ++signal) {
      sigaction(*signal, &previousActions[*signal], nullptr);
    }
    installed_.clear();
    stopHandled_ = false;
  }

  PosixTerminalConfig config_;
  bool isOpen_ = false;
  bool ownsTty_ = false;
  bool gone_ = false;
  bool stopHandled_ = false;               // SIGTSTP has our handler
  bool givenBack_ = false;                 // stopProcess() gave the saved modes back
  std::atomic<bool> outputClosed_{false};  // a write found standard output a closed pipe
  std::vector<int> installed_;             // the signals that have our handler, in order
  int ttyFd_ = -1;
  int wakeReadFd_ = -1;
  int wakeWriteFd_ = -1;
  termios saved_{};
  KeyDecoder decoder_;
  QuestionInput questionInput_;
  QuestionOutput questionOutput_;
  std::istream lineInput_;
  std::ostream lineOutput_;
};

}  // namespace

termios rawMode(termios mode) {
  cfmakeraw(&mode);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

std::shared_ptr<Terminal> posixTerminal(PosixTerminalConfig config) {
  return std::make_shared<PosixTerminal>(std::move(config));
}

std::shared_ptr<Terminal> systemTerminal() { return posixTerminal(); }

}  // namespace tui
