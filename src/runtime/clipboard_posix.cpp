// The clipboard on Linux and macOS: there is no system call for it, so the
// text is read from the desktop's own clipboard tool, run directly (no shell)
// with a time limit so that a stuck tool cannot hold a paste for ever.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/system_error.h"
#include "runtime/clipboard.h"

extern char** environ;

namespace tui {

namespace {

using Clock = std::chrono::steady_clock;

bool isSet(const std::function<const char*(const char*)>& getEnv, const char* name) {
  const char* value = getEnv(name);
  return value != nullptr && *value != '\0';
}

std::optional<std::string> findOnPath(const std::string& program, const std::string& searchPath) {
  auto runnable = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) {
    if (runnable(program)) return program;
    return std::nullopt;
  }
  std::size_t begin = 0;
  while (begin <= searchPath.size()) {
    std::size_t end = searchPath.find(':', begin);
    if (end == std::string::npos) end = searchPath.size();
    // An empty entry would mean the current directory; a paste should not run
    // whatever happens to lie there, so it is skipped.
    if (end > begin) {
      std::string candidate = searchPath.substr(begin, end - begin) + "/" + program;
      if (runnable(candidate)) return candidate;
    }
    begin = end + 1;
  }
  return std::nullopt;
}

PasteMsg failure(std::string text) { return PasteMsg{"", std::move(text)}; }

std::string systemError(const std::string& what, int code) {
  return what + ": " + plyfold::systemErrorText(code);
}

// Owns the spawned tool: kills its whole process group and reaps it unless it
// has been reaped already, so no path leaves a child or a zombie behind.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      // The group is made by the child itself: one that has not made it yet (a spawn that
      // returns before the child runs, as under an emulator) is killed by its own id, and then
      // its group again, in case it made the group and started a process in between.
      if (::kill(-pid_, SIGKILL) != 0) {
        ::kill(pid_, SIGKILL);
        ::kill(-pid_, SIGKILL);
      }
      reap();
    }
  }

  // Polls for the exit until the deadline; the status, or nothing on time-out.
  std::optional<int> waitUntil(Clock::time_point deadline,
                               const std::function<Clock::time_point()>& now) {
    while (true) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return status;
      }
      if (done < 0 && errno != EINTR) {
        pid_ = -1;
        return std::nullopt;
      }
      if (now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  void reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  pid_t pid_;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Starts `path` in a process group of its own (so a time-out can kill what it
// started too), with stdin and stderr on /dev/null and stdout on `outFd`.
std::optional<pid_t> spawnTool(const std::string& path, const ClipboardTool& tool, int outFd,
                               int& error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  // The tool gets default signal handling and an empty signal mask, whatever
  // the calling thread has set up.
  sigset_t defaults;
  sigset_t emptyMask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigemptyset(&emptyMask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &emptyMask);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argStorage;
  argStorage.push_back(tool.program);
  argStorage.insert(argStorage.end(), tool.args.begin(), tool.args.end());
  std::vector<char*> argv;
  for (std::string& arg : argStorage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return std::nullopt;
  return pid;
}

// A pipe whose ends are not inherited by programs that other threads start.
bool makePipe(int fds[2]) {
#if defined(__APPLE__)
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#else
  return ::pipe2(fds, O_CLOEXEC) == 0;
#endif
}

}  // namespace

std::vector<ClipboardTool> clipboardToolsFor(
    const std::function<const char*(const char*)>& getEnv) {
  std::vector<ClipboardTool> tools;
  if (isSet(getEnv, "WAYLAND_DISPLAY")) tools.push_back({"wl-paste", {"--no-newline"}});
  if (isSet(getEnv, "DISPLAY")) {
    tools.push_back({"xclip", {"-selection", "clipboard", "-o"}});
    tools.push_back({"xsel", {"--clipboard", "--output"}});
  }
#if defined(__APPLE__)
  tools.push_back({"pbpaste", {}});
#endif
  return tools;
}

PasteMsg readClipboardWithTools(const ClipboardToolOptions& options) {
  const Clock::time_point deadline = options.now() + options.timeLimit;

  const ClipboardTool* tool = nullptr;
  std::string path;
  for (const ClipboardTool& candidate : options.tools) {
    if (auto found = findOnPath(candidate.program, options.searchPath)) {
      tool = &candidate;
      path = std::move(*found);
      break;
    }
  }
  if (tool == nullptr) {
    return failure("no clipboard tool found (wl-paste, xclip, xsel or pbpaste)");
  }

  int pipeFds[2];
  if (!makePipe(pipeFds)) return failure(systemError("cannot create a pipe", errno));
  Fd readEnd(pipeFds[0]);
  Fd writeEnd(pipeFds[1]);

  int spawnError = 0;
  std::optional<pid_t> pid = spawnTool(path, *tool, writeEnd.get(), spawnError);
  writeEnd.close();  // the tool holds the only write end now, so its exit ends the read
  if (!pid) return failure(systemError("cannot start " + tool->program, spawnError));
  Child child(*pid);

  std::string output;
  char buffer[16384];
  while (true) {
    const Clock::time_point now = options.now();
    if (now >= deadline) return failure(tool->program + " did not answer in time");
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd ready{readEnd.get(), POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0) {
      if (errno == EINTR) continue;
      return failure(systemError("cannot read from " + tool->program, errno));
    }
    if (polled == 0) continue;  // the deadline check above ends the loop
    ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return failure(systemError("cannot read from " + tool->program, errno));
    }
    if (got == 0) break;
    // Beyond the cap the output is still drained, so the tool can finish; one
    // byte more than the cap is kept so the cut can tell a split character.
    const std::size_t keep = options.maxBytes + 1;
    const std::size_t room = output.size() < keep ? keep - output.size() : 0;
    output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }

  std::optional<int> status = child.waitUntil(deadline, options.now);
  if (!status) return failure(tool->program + " did not answer in time");
  if (WIFSIGNALED(*status)) {
    return failure(tool->program + " was ended by signal " + std::to_string(WTERMSIG(*status)));
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return failure(tool->program + " exited with status " + std::to_string(WEXITSTATUS(*status)));
  }
  return PasteMsg{truncateUtf8(std::move(output), options.maxBytes), std::nullopt};
}

// The tools and PATH are taken from the environment when the field is made,
// on the program's own thread; the read itself runs on the command's thread.
ClipboardReader systemClipboard() {
  ClipboardToolOptions options;
  options.tools = clipboardToolsFor([](const char* name) { return std::getenv(name); });
  if (const char* path = std::getenv("PATH")) options.searchPath = path;
  return [options = std::move(options)] { return readClipboardWithTools(options); };
}

}  // namespace tui
