#pragma once

// A slow file system mounted for a test (tests/support/slow_fs.cpp): files and directories whose
// chosen requests take as long as those of a hung network mount, and the moments the program
// makes them.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// The slow_fs program, or "" where it was not built.
std::string slowFsPath();
// Why slow_fs is not there: "" when it is; whether it should have been (a native Linux build,
// where only a missing libfuse3 leaves it out).
std::string slowFsAbsence();
bool slowFsExpected();

// Ends a test that needs slow_fs where it was not built: skipped on a developer's machine
// without libfuse3, failed under CI, where tools/test installs it; skipped in a cross build.
#define E2E_REQUIRE_SLOW_FS()                                    \
  do {                                                           \
    if (e2e::slowFsAbsence().empty()) break;                     \
    if (e2e::slowFsExpected() && std::getenv("CI") != nullptr) { \
      FAIL() << e2e::slowFsAbsence();                            \
    }                                                            \
    GTEST_SKIP() << e2e::slowFsAbsence();                        \
  } while (0)

// One file or directory of the slow tree.
struct SlowEntry {
  enum class Kind { kFile, kDirectory };
  Kind kind = Kind::kFile;
  std::string path{};     // below the mount's root; "." is the root (for its listing)
  std::string content{};  // a file's
  // slow_fs's own words: "read=30", "lookup=2", "list=forever", "direct_io".
  std::string options{};
};

class SlowMount {
 public:
  using Clock = std::chrono::steady_clock;
  enum class State {
    kMounted,
    kRefused,  // no /dev/fuse, or mounting was not permitted: nothing to test here
    kFailed,   // the fixture itself went wrong
  };

  // Mounts the tree on mountPoint, an empty directory, and waits until it serves requests.
  SlowMount(const std::string& mountPoint, const std::vector<SlowEntry>& tree);
  // Ends the file system (its waiting requests are answered) and takes the mount away.
  ~SlowMount();
  SlowMount(const SlowMount&) = delete;
  SlowMount& operator=(const SlowMount&) = delete;

  State state() const { return state_; }
  const std::string& problem() const { return problem_; }

  // Waits for the fixture to tell of `event` ("read slow.c", "answered list sub", "list ."):
  // when it came, or nothing after `limit`.
  std::optional<Clock::time_point> waitFor(const std::string& event,
                                           std::chrono::milliseconds limit);
  // Every event told so far, one a line, for failure messages.
  std::string events() const;

 private:
  bool readEvents(Clock::time_point deadline);

  std::string mountPoint_;
  State state_ = State::kFailed;
  std::string problem_;
  pid_t pid_ = -1;
  int events_ = -1;                // the read end of the fixture's notices
  std::FILE* failures_ = nullptr;  // its standard error
  std::string partial_;
  std::vector<std::pair<std::string, Clock::time_point>> seen_;
};

// Skips the test when mounting was refused; fails it when the fixture went wrong.
#define E2E_REQUIRE_MOUNTED(mount)                                                    \
  do {                                                                                \
    if ((mount).state() == e2e::SlowMount::State::kRefused) {                         \
      GTEST_SKIP() << (mount).problem();                                              \
    }                                                                                 \
    ASSERT_EQ((mount).state(), e2e::SlowMount::State::kMounted) << (mount).problem(); \
  } while (0)

}  // namespace e2e
