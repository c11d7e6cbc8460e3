#pragma once

// Runs the built program in the background, so that a test can signal it at chosen moments and
// see when it ends.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct BackgroundOptions {
  std::string cwd{};                        // empty: the test's own working directory
  std::optional<uint64_t> fileSizeLimit{};  // bytes no file may grow past (ulimit -f)
};

// The program started as from an interactive shell (every signal by default, none blocked), in
// a session of its own without a terminal, with standard input empty, no core dumps, and its
// standard output and error kept for the test. The destructor kills it if it is still running.
class BackgroundProgram {
 public:
  using Clock = std::chrono::steady_clock;

  BackgroundProgram(const std::vector<std::string>& args, const BackgroundOptions& options);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Sends the signal, unless the program has been seen to end; false then.
  bool signal(int number);
  // Waits for the end at most `limit`; whether it has ended.
  bool waitForEnd(std::chrono::milliseconds limit);

  bool ended() const { return ended_; }
  // As runProgram reports it: the exit status, or 128 + the number of the ending signal.
  int status() const { return status_; }
  // When the end was seen: within a few milliseconds of it.
  Clock::time_point endedAt() const { return endedAt_; }
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
  Clock::time_point endedAt_;
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
};

// Seconds between two moments, for failure messages.
inline double secondsBetween(BackgroundProgram::Clock::time_point from,
                             BackgroundProgram::Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace e2e
