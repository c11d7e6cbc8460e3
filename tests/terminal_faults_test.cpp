// The interactive form on a pseudo-terminal, ended every way it can end: the terminal's modes
// must be exactly those from before (what `stty -g` would print), with the cursor shown and
// bracketed paste off. And a clipboard tool that never answers must not hold up the form.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/pty_program.h"
#include "support/run_program.h"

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

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer runs the handler of a signal it counts as synchronous at once, in whatever
// state the receiving thread is in, also when another process sent it; its runtime does not
// always survive that (a hang or a SIGSEGV of its own), so such signals are checked in the
// other builds only.
bool checkedInThisBuild(int signal) {
  for (int synchronous : {SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGPIPE, SIGSYS}) {
    if (signal == synchronous) return false;
  }
  return true;
}
#else
bool checkedInThisBuild(int) { return true; }
#endif

constexpr std::string_view kHelpLine = "submit: enter \u2022 quit: esc";

// The cursor is shown and bracketed paste is off after the last time they were changed.
bool screenModesGivenBack(const std::string& output) {
  return output.rfind("\x1b[?25h") != std::string::npos &&
         output.rfind("\x1b[?25h") > output.rfind("\x1b[?25l") &&
         output.rfind("\x1b[?2004l") != std::string::npos &&
         output.rfind("\x1b[?2004l") > output.rfind("\x1b[?2004h");
}

// The program on a pseudo-terminal of 100x30 cells; `env` is added to the environment (an
// empty value removes the variable).
e2e::PtyOptions window(std::map<std::string, std::string> env = {}) {
  e2e::PtyOptions options;
  options.columns = 100;
  options.rows = 30;
  options.env = std::move(env);
  return options;
}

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
      // Signals that end the process by default: it still ends of them, terminal given back.
      {"SIGQUIT", "", SIGQUIT, 128 + SIGQUIT, ""},
      {"SIGPIPE sent by another process", "", SIGPIPE, 128 + SIGPIPE, ""},
      {"SIGALRM", "", SIGALRM, 128 + SIGALRM, ""},
      {"SIGUSR1", "", SIGUSR1, 128 + SIGUSR1, ""},
      {"SIGUSR2", "", SIGUSR2, 128 + SIGUSR2, ""},
      {"SIGXCPU", "", SIGXCPU, 128 + SIGXCPU, ""},
      {"SIGXFSZ", "", SIGXFSZ, 128 + SIGXFSZ, ""},
      {"SIGVTALRM", "", SIGVTALRM, 128 + SIGVTALRM, ""},
      {"SIGPROF", "", SIGPROF, 128 + SIGPROF, ""},
      {"SIGSYS", "", SIGSYS, 128 + SIGSYS, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (!checkedInThisBuild(c.signal)) continue;
    e2e::TempDir dir;
    e2e::PtyProgram run(dir.path(), window());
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
    EXPECT_TRUE(screenModesGivenBack(run.output())) << run.output();
    if (*c.shows != '\0') {
      EXPECT_NE(run.output().find(c.shows), std::string::npos);
    }
  }
}

// `plyfold | head -c 0`: the frames go to a pipe nobody reads. The first write fails, the run
// ends with that error (status 1, not a death by SIGPIPE) and the terminal is as before.
TEST(TerminalFaults, ClosedStandardOutputEndsTheRunWithAnError) {
  e2e::TempDir dir;
  e2e::PtyOptions options = window();
  options.outputToClosedPipe = true;
  e2e::PtyProgram run(dir.path(), options);
  EXPECT_EQ(run.waitExit(), 1);
  EXPECT_TRUE(run.modesAsBefore());
}

// A clipboard tool that hangs: keys typed meanwhile are handled, the tool is killed after the
// paste's time limit, and the failed paste changes nothing in the field. (That a paste runs
// beside the keys rather than before them is shown without a clock by the runtime's tests.)
TEST(TerminalFaults, HangingClipboardToolDoesNotHoldTheForm) {
  e2e::TempDir dir;
  const std::string bin = dir.path() + "/bin";
  const std::string pidFile = dir.path() + "/tool.pid";
  dir.write("bin/xclip", "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 600\n");
  ASSERT_EQ(chmod((bin + "/xclip").c_str(), 0755), 0);
  e2e::PtyProgram run(
      dir.path(),
      window({{"PATH", bin + ":/usr/bin:/bin"}, {"DISPLAY", ":99"}, {"WAYLAND_DISPLAY", ""}}));
  ASSERT_TRUE(run.waitFor(kHelpLine)) << run.output();

  run.type("\x16");  // ctrl+v
  run.type("abc");
  ASSERT_TRUE(run.waitFor("abc")) << run.output();

  // Waits for the tool to start, then for it to be killed and reaped: no process and no
  // zombie is left. The bound only turns a tool that is never started or never killed
  // into a failure; it is far below the tool's own 600 seconds.
  const auto deadline = Clock::now() + e2e::kWaitLimit;
  pid_t tool = 0;
  while (tool == 0 && Clock::now() < deadline) {
    std::ifstream(pidFile) >> tool;
    if (tool == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(tool, 0) << "the clipboard tool was never started";
  bool gone = false;
  while (!gone && Clock::now() < deadline) {
    gone = kill(tool, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);

  run.type("d");
  ASSERT_TRUE(run.waitFor("abcd")) << run.output();
  run.type("\x1b");
  EXPECT_EQ(run.waitExit(), 0);
  EXPECT_TRUE(run.modesAsBefore());
}

}  // namespace
