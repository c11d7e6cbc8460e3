#pragma once

// A slow device for the simulation's worlds on disk: the tests' FUSE file system slow_fs
// (tests/support/slow_fs.cpp, a program of its own), mounted on an empty directory with a tree
// whose chosen reads and listings take a while, and ended again. The end-to-end tests' mount
// helper (tests/support/slow_mount.h) lies above this library's layer and reports through
// GoogleTest, so this one only starts the program, waits until it serves requests and ends it.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "concat/testing/child_process.h"

namespace plyfold::simulation {

class SlowDevice {
 public:
  enum class State {
    kMounted,
    kRefused,  // no /dev/fuse, no permission to mount: the machine cannot make one
    kFailed,   // slow_fs itself went wrong
  };

  // slow_fs's percent-encoding: a word of an entry may hold no blank and no byte that is not
  // printable.
  static std::string encoded(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string word;
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      if (std::isgraph(byte) && c != '%') {
        word.push_back(c);
      } else {
        word += {'%', kHex[byte >> 4], kHex[byte & 15]};
      }
    }
    return word;
  }

  // slow_fs beside the running program (both are test programs of the build's tests/), or ""
  // where it was not built (no libfuse3).
  static std::string besideThisProgram() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + "slow_fs";
    return ::access(path.c_str(), X_OK) == 0 ? path : "";
  }

  // Mounts slow_fs with the entries (its own words, "file a.txt content=A read=0.01") on
  // mountPoint, an empty directory, and waits until it serves requests.
  SlowDevice(const std::string& program, const std::string& mountPoint,
             const std::vector<std::string>& entries)
      : mountPoint_(mountPoint) {
    if (program.empty()) {
      state_ = State::kRefused;
      problem_ = "slow_fs was not built (libfuse3 missing)";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      state_ = State::kRefused;
      problem_ = "no /dev/fuse here";
      return;
    }
    std::FILE* failures = std::tmpfile();
    int notices[2];
    if (!failures || ::pipe2(notices, O_CLOEXEC) != 0) {
      problem_ = "tmpfile or pipe failed";
      if (failures) std::fclose(failures);
      return;
    }
    // Room for every notice of a world's reads, which nobody reads while the job runs.
    ::fcntl(notices[0], F_SETPIPE_SZ, 1 << 20);
    std::vector<std::string> args = {program, "--notify-fd=3", mountPoint};
    args.insert(args.end(), entries.begin(), entries.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();  // a signal meant for the simulation's group does not end the mount under it
      ::signal(SIGPIPE, SIG_DFL);
      const int nothing = ::open("/dev/null", O_RDWR);
      ::dup2(nothing, 0);
      ::dup2(nothing, 1);
      ::dup2(fileno(failures), 2);
      ::dup2(notices[1], 3);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(notices[1]);
    notices_ = notices[0];
    if (pid_ > 0 && waitForReady()) {
      state_ = State::kMounted;
      std::fclose(failures);
      return;
    }
    // It ended, or hangs, before serving anything. Exit status 3: mounting was refused.
    int status = 0;
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    std::string said;
    std::rewind(failures);
    for (int c; (c = std::fgetc(failures)) != EOF;) said.push_back(static_cast<char>(c));
    std::fclose(failures);
    while (!said.empty() && said.back() == '\n') said.pop_back();
    const bool refused = WIFEXITED(status) && WEXITSTATUS(status) == 3;
    state_ = refused ? State::kRefused : State::kFailed;
    problem_ = (refused ? "mounting was refused: " : "slow_fs failed: ") + said;
  }

  // Ends slow_fs (its waiting requests are answered) and takes the mount away.
  ~SlowDevice() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      if (!reapWithin(pid_, std::chrono::seconds(20))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
      // It unmounts as it ends; one that died leaves the mount, which would keep the world's
      // directory from being removed.
      if (::geteuid() == 0) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    if (notices_ >= 0) ::close(notices_);
  }
  SlowDevice(const SlowDevice&) = delete;
  SlowDevice& operator=(const SlowDevice&) = delete;

  State state() const { return state_; }
  const std::string& problem() const { return problem_; }

 private:
  bool waitForReady() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string seen;
    while (seen.find("ready\n") == std::string::npos) {
      const std::optional<ssize_t> n = readBefore(notices_, seen, deadline);
      if (!n || *n <= 0) return false;
    }
    return true;
  }

  std::string mountPoint_;
  State state_ = State::kFailed;
  std::string problem_;
  pid_t pid_ = -1;
  int notices_ = -1;
};

}  // namespace plyfold::simulation
