#include "support/slow_mount.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "concat/testing/child_process.h"
#include "concat/testing/slow_device.h"
#include "support/child_signals.h"
#include "support/run_program.h"

namespace e2e {

namespace {

// How long the fixture may take to mount, or to end once asked: generous, for a loaded machine.
constexpr std::chrono::seconds kFixtureLimit{20};

using plyfold::simulation::SlowDevice;

std::string entryWords(const SlowEntry& entry) {
  std::string words = entry.kind == SlowEntry::Kind::kDirectory ? "dir " : "file ";
  words += SlowDevice::encoded(entry.path);
  if (entry.kind == SlowEntry::Kind::kFile)
    words += " content=" + SlowDevice::encoded(entry.content);
  if (!entry.options.empty()) words += " " + entry.options;
  return words;
}

std::string contentOf(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

}  // namespace

std::string slowFsPath() { return PLYFOLD_SLOW_FS; }

std::string slowFsAbsence() {
  if (!slowFsPath().empty()) return "";
  if (!slowFsExpected()) return "slow_fs is not built in a cross build";
  return "slow_fs was not built: libfuse3 was not found (Debian: libfuse3-dev)";
}

bool slowFsExpected() {
#ifdef PLYFOLD_SLOW_FS_CROSS
  return false;
#else
  return true;
#endif
}

SlowMount::SlowMount(const std::string& mountPoint, const std::vector<SlowEntry>& tree)
    : mountPoint_(mountPoint) {
  if (access("/dev/fuse", F_OK) != 0) {
    state_ = State::kRefused;
    problem_ = "no /dev/fuse here";
    return;
  }
  // Its standard error goes to a file, which it can never fill up as it could a pipe.
  failures_ = std::tmpfile();
  int notices[2];
  if (!failures_ || pipe2(notices, O_CLOEXEC) != 0) {
    problem_ = "tmpfile or pipe failed";
    return;
  }
  std::vector<std::string> args = {slowFsPath(), "--notify-fd=3", mountPoint};
  for (const SlowEntry& entry : tree) args.push_back(entryWords(entry));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    setsid();  // signals meant for the test's group do not end the file system under it
    giveDefaultSignals();
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, 0);
    dup2(nothing, 1);
    dup2(fileno(failures_), 2);
    dup2(notices[1], 3);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(notices[1]);
  events_ = notices[0];
  if (pid_ < 0) {
    problem_ = "fork failed";
    return;
  }
  if (waitFor("ready", kFixtureLimit)) {
    state_ = State::kMounted;
    return;
  }
  // It ended, or hangs, before serving anything.
  const std::optional<int> status = plyfold::reapWithin(pid_, kFixtureLimit);
  if (!status) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  const std::string said = contentOf(failures_);
  // Its exit status 3: no permission to mount (not root and no fusermount3, or a container
  // that allows no mount).
  const bool refused = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 3;
  state_ = refused ? State::kRefused : State::kFailed;
  problem_ = (refused ? "mounting " + mountPoint + " was refused: " : "slow_fs failed: ") + said;
}

SlowMount::~SlowMount() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!plyfold::reapWithin(pid_, kFixtureLimit)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The fixture unmounts when it ends; a fixture that died leaves the mount, which would keep
  // the test's directory from being removed. Nothing is mounted there any more otherwise.
  if (geteuid() == 0) {
    umount2(mountPoint_.c_str(), MNT_DETACH);
  } else if (const std::string fusermount = findExecutable("fusermount3"); !fusermount.empty()) {
    runExecutable(fusermount, {"-u", "-z", "-q", mountPoint_});
  }
  if (events_ >= 0) close(events_);
  if (failures_) std::fclose(failures_);
}

bool SlowMount::readEvents(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  pollfd ready{events_, POLLIN, 0};
  if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) != 1) return false;
  char buffer[4096];
  const ssize_t n = read(events_, buffer, sizeof buffer);
  if (n <= 0) return false;  // the fixture has ended
  const Clock::time_point now = Clock::now();
  partial_.append(buffer, static_cast<size_t>(n));
  for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
    seen_.emplace_back(partial_.substr(0, end), now);
    partial_.erase(0, end + 1);
  }
  return true;
}

std::optional<SlowMount::Clock::time_point> SlowMount::waitFor(const std::string& event,
                                                               std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (size_t checked = 0;;) {
    for (; checked < seen_.size(); ++checked) {
      if (seen_[checked].first == event) return seen_[checked].second;
    }
    if (events_ < 0 || !readEvents(deadline)) return std::nullopt;
  }
}

std::string SlowMount::events() const {
  std::string all;
  for (const auto& [event, when] : seen_) all += event + "\n";
  return all.empty() ? "(no event)\n" : all;
}

}  // namespace e2e
