// The interactive form run by the built program under a pseudo-terminal: what
// it paints, how it answers keys and signals, and what it leaves behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/pty_program.h"
#include "support/run_program.h"
#include "support/unsafe_names.h"

namespace {

constexpr std::string_view kStart = "\x1b[?25l\x1b[?2004h";
constexpr std::string_view kEnd = "\x1b[2K\r\x1b[?2004l\x1b[?25h\x1b[?1002l\x1b[?1003l\x1b[?1006l";
constexpr std::string_view kUp = "\x1b[A";
constexpr std::string_view kHelpLine =
    "cursor: \u2191\u2193 \u2022 toggle option: space \u2022 submit: enter \u2022 quit: esc";
const std::vector<std::string> kFirstScreen = {
    "> Directory (e.g., ., default is current directory)",
    "> File extension (e.g., .dart)",
    "> Output file (optional, default is output_<timestamp>.txt)",
    "",
    "[ ] Remove extra spaces",
    "",
    "[ Submit ]",
    "",
    std::string(kHelpLine),
};

// Just enough of a terminal to see what stays on the screen: text, carriage
// return, line feed, cursor up/down, line erase; other sequences are skipped.
// Lines grow without limit; the frames never reach the right edge.
class Screen {
 public:
  void feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      char c = bytes[i];
      if (c == '\r') {
        col_ = 0;
      } else if (c == '\n') {
        ++row_;
      } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        std::size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e)) ++end;
        if (end >= bytes.size()) break;
        std::string params(bytes.substr(i + 2, end - i - 2));
        int n = params.empty() || params[0] == '?' ? 1 : std::atoi(params.c_str());
        switch (bytes[end]) {
          case 'A':
            row_ = std::max(0, row_ - std::max(n, 1));
            break;
          case 'B':
            row_ += std::max(n, 1);
            break;
          case 'K':
            if (params == "2")
              line().clear();
            else
              line().resize(std::min(line().size(), static_cast<std::size_t>(col_)));
            break;
          default:
            break;  // colours and modes do not move anything
        }
        i = end;
      } else if (static_cast<unsigned char>(c) >= 0x20) {
        // One cell per character; UTF-8 continuation bytes stay with theirs.
        std::size_t len = 1;
        unsigned char lead = static_cast<unsigned char>(c);
        if (lead >= 0xf0)
          len = 4;
        else if (lead >= 0xe0)
          len = 3;
        else if (lead >= 0xc0)
          len = 2;
        put(std::string(bytes.substr(i, len)));
        i += len - 1;
      }
    }
  }
  // The lines, without trailing blank ones.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    for (const auto& cells : lines_) {
      std::string text;
      for (const auto& cell : cells) text += cell;
      while (!text.empty() && text.back() == ' ') text.pop_back();
      result.push_back(text);
    }
    while (!result.empty() && result.back().empty()) result.pop_back();
    return result;
  }

 private:
  std::vector<std::string>& line() {
    if (static_cast<std::size_t>(row_) >= lines_.size()) lines_.resize(row_ + 1);
    return lines_[row_];
  }
  void put(std::string cell) {
    auto& l = line();
    if (l.size() <= static_cast<std::size_t>(col_)) l.resize(col_ + 1, " ");
    l[col_++] = std::move(cell);
  }
  std::vector<std::vector<std::string>> lines_;
  int row_ = 0;
  int col_ = 0;
};

// What stays on the screen after everything the program wrote.
std::vector<std::string> screenOf(const std::string& output) {
  Screen screen;
  screen.feed(output);
  return screen.lines();
}

// Starts the program as if from a shell in a colour terminal of 80x24 cells.
e2e::PtyOptions colourTerminal() {
  e2e::PtyOptions options;
  options.env = {{"TERM", "xterm-256color"}, {"NO_COLOR", ""}, {"CI", ""}, {"COLORTERM", ""}};
  options.unsetEnvPrefixes = {"CLICOLOR"};
  return options;
}

std::vector<std::string> withoutHelpLine(std::vector<std::string> lines) {
  lines.pop_back();
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TEST(FormPty, FirstFrameIsTheFormInColours) {
  e2e::TempDir dir;
  e2e::PtyProgram run(dir.path(), colourTerminal());
  ASSERT_TRUE(run.waitFor(kHelpLine)) << run.output();
  const std::string& out = run.output();
  EXPECT_TRUE(out.starts_with(std::string(kStart) + "\r")) << out;
  // The directory field: plain prompt, reverse-video cursor on "D", the rest
  // of the placeholder in colour 240.
  EXPECT_NE(out.find("> \x1b[7mD\x1b[0m\x1b[38;5;240mirectory (e.g., ., default is current "
                     "directory)\x1b[0m\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[ \x1b[38;5;240mSubmit\x1b[0m ]"), std::string::npos);
  EXPECT_NE(out.find("\x1b[38;5;241m" + std::string(kHelpLine) + "\x1b[0m"), std::string::npos);
  EXPECT_EQ(screenOf(run.output()), kFirstScreen);
  run.type("\x1b");
  EXPECT_EQ(run.waitExit(), 0);
}

TEST(FormPty, EscLeavesTheFormWithoutItsHelpLineAndTheTerminalAsBefore) {
  e2e::TempDir dir;
  e2e::PtyProgram run(dir.path(), colourTerminal());
  ASSERT_TRUE(run.waitFor(kHelpLine));
  run.type("\x1b");
  EXPECT_EQ(run.waitExit(), 0);
  EXPECT_TRUE(run.output().ends_with(kEnd)) << run.output();
  EXPECT_EQ(screenOf(run.output()), withoutHelpLine(kFirstScreen));
  EXPECT_TRUE(run.modesAsBefore());
}

TEST(FormPty, SignalsEndTheRunLikeEsc) {
  for (int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    e2e::TempDir dir;
    e2e::PtyProgram run(dir.path(), colourTerminal());
    ASSERT_TRUE(run.waitFor(kHelpLine));
    run.signal(number);
    EXPECT_EQ(run.waitExit(), 0);
    EXPECT_TRUE(run.output().ends_with(kEnd));
    EXPECT_EQ(screenOf(run.output()), withoutHelpLine(kFirstScreen));
    EXPECT_TRUE(run.modesAsBefore());
  }
}

// Stopped from outside and continued, as from a shell (kill -TSTP or kill -STOP, then fg): on
// SIGTSTP the form gives the terminal back before it stops; SIGSTOP cannot be caught, so the
// shell's stand-in sets the modes back. Either way, once continued the form takes the terminal
// again and paints itself anew: typed text appears at once without an enter, and esc quits.
TEST(FormPty, StopAndContinueGiveTheTerminalBackAndTakeItAgain) {
  constexpr std::string_view kGivenBack =
      "\r\n\x1b[?2004l\x1b[?25h\x1b[?1002l\x1b[?1003l\x1b[?1006l";
  struct Case {
    int signal;
    e2e::StopReport stopped;
  };
  const Case cases[] = {
      {SIGTSTP, e2e::StopReport::kModesAsBefore},
      {SIGSTOP, e2e::StopReport::kModesLeftChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    e2e::TempDir dir;
    e2e::PtyOptions options = colourTerminal();
    options.asShellJob = true;
    e2e::PtyProgram run(dir.path(), options);
    ASSERT_TRUE(run.waitFor(kHelpLine)) << run.output();
    run.signal(c.signal);
    ASSERT_EQ(run.waitStopped(), c.stopped);
    if (c.signal == SIGTSTP) {
      ASSERT_TRUE(run.waitFor(kGivenBack)) << run.output();
    }
    run.signal(SIGCONT);
    // Written once raw mode is set again: from here on, keys reach the form one by one.
    ASSERT_TRUE(run.waitFor(std::string(kStart) + "\r")) << run.output();
    run.type("abc");
    // Painted by the form, cursor after the text: not the terminal's echo of a line.
    ASSERT_TRUE(run.waitFor("> abc\x1b[7m \x1b[0m")) << run.output();
    run.type("\x1b");
    EXPECT_EQ(run.waitExit(), 0);
    EXPECT_TRUE(run.output().ends_with(kEnd)) << run.output();
    EXPECT_TRUE(run.modesAsBefore());
    // One form painted anew after the continue, less its help line at the end.
    std::vector<std::string> expected = withoutHelpLine(kFirstScreen);
    expected[0] = "> abc";
    const std::size_t retaken = run.output().rfind(std::string(kStart) + "\r");
    ASSERT_NE(retaken, std::string::npos);
    EXPECT_EQ(screenOf(run.output().substr(retaken)), expected) << run.output();
  }
}

// Started as a session's leader (as by `setsid`, `xterm -e` or `script -c`), the form is in a
// process group that no shell controls, where the system discards a stop: SIGTSTP changes
// nothing on the screen, and one form stays there, without its help line after esc.
TEST(FormPty, StopThatTheSystemDiscardsChangesNothing) {
  e2e::TempDir dir;
  e2e::PtyProgram run(dir.path(), colourTerminal());
  ASSERT_TRUE(run.waitFor(kHelpLine));
  ASSERT_TRUE(run.signalTaken(SIGTSTP));
  run.type("abc");
  ASSERT_TRUE(run.waitFor("> abc\x1b[7m \x1b[0m")) << run.output();
  run.type("\x1b");
  EXPECT_EQ(run.waitExit(), 0);
  std::vector<std::string> expected = withoutHelpLine(kFirstScreen);
  expected[0] = "> abc";
  EXPECT_EQ(screenOf(run.output()), expected) << run.output();
  EXPECT_EQ(run.output().find(kStart, kStart.size()), std::string::npos) << run.output();
  EXPECT_TRUE(run.modesAsBefore());
}

// A job held in its write: the form's output is a FIFO whose reader reads nothing until
// drain(), and the job's 1 MiB never fits into it.
class HeldJob {
 public:
  explicit HeldJob(const e2e::TempDir& dir) {
    dir.write("src/big.txt", std::string(kSize, 'x'));
    const std::string fifo = dir.path() + "/out.fifo";
    if (mkfifo(fifo.c_str(), 0600) == 0) {
      reader_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
  }
  ~HeldJob() {
    if (reader_ >= 0) close(reader_);
  }
  HeldJob(const HeldJob&) = delete;
  HeldJob& operator=(const HeldJob&) = delete;

  // Submits the form with the FIFO as its output; true once the job has begun to write.
  bool start(e2e::PtyProgram& run) {
    if (reader_ < 0 || !run.waitFor(kHelpLine)) return false;
    run.type("src\t.txt\tout.fifo\t");
    if (!run.waitFor("[ Submit ]")) return false;
    run.type("\r");
    int waiting = 0;
    const auto deadline = std::chrono::steady_clock::now() + e2e::kWaitLimit;
    while (waiting == 0 && std::chrono::steady_clock::now() < deadline) {
      if (ioctl(reader_, FIONREAD, &waiting) != 0) return false;
      if (waiting == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return waiting > 0;
  }

  // Reads the FIFO until the job closes it: whether all of its output came.
  bool drain() {
    std::size_t total = 0;
    char buffer[65536];
    for (;;) {
      pollfd ready{reader_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(e2e::kWaitLimit.count())) != 1) return false;
      const ssize_t n = ::read(reader_, buffer, sizeof buffer);
      if (n == 0) break;
      if (n > 0) total += static_cast<std::size_t>(n);
    }
    return total == kSize + std::string_view("# src/big.txt\n---\n\n\n").size();
  }

 private:
  static constexpr std::size_t kSize = 1 << 20;
  int reader_ = -1;
};

constexpr std::string_view kDone = "File concatenation completed successfully!";

// A job that never returns holds the form's loop: the first interrupt waits for it as every
// key and signal does, the second gives the terminal back and ends the process as that
// interrupt's signal ends it.
TEST(FormPty, SecondInterruptEndsAJobThatNeverReturns) {
  struct Case {
    const char* title;
    std::vector<int> interrupts;  // a signal, or 0 for the ctrl+c key
    int status;                   // 0: the job was let go on to its end
  };
  const Case cases[] = {
      {"ctrl+c twice", {0, 0}, 128 + SIGINT},
      {"SIGINT twice", {SIGINT, SIGINT}, 128 + SIGINT},
      {"SIGTERM twice", {SIGTERM, SIGTERM}, 128 + SIGTERM},
      {"SIGHUP twice", {SIGHUP, SIGHUP}, 128 + SIGHUP},
      {"SIGTERM, then ctrl+c", {SIGTERM, 0}, 128 + SIGINT},
      {"one SIGINT, then the output read", {SIGINT}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    e2e::TempDir dir;
    HeldJob job(dir);
    e2e::PtyProgram run(dir.path(), colourTerminal());
    ASSERT_TRUE(job.start(run)) << run.output();
    for (int interrupt : c.interrupts) {
      if (interrupt == 0) {
        run.type("\x03");
      } else {
        ASSERT_TRUE(run.signalTaken(interrupt));
      }
    }
    if (c.status == 0) {
      EXPECT_TRUE(job.drain());
    }
    EXPECT_EQ(run.waitExit(), c.status) << run.output();
    EXPECT_TRUE(run.modesAsBefore());
    const std::string& out = run.output();
    EXPECT_GT(out.rfind("\x1b[?25h"), out.rfind("\x1b[?25l")) << out;
    EXPECT_GT(out.rfind("\x1b[?2004l"), out.rfind("\x1b[?2004h")) << out;
    std::vector<std::string> screen = screenOf(out);
    ASSERT_FALSE(screen.empty());
    // Killed, the form stays as it was at the submit, above the shell's next line.
    EXPECT_EQ(screen.back(), c.status == 0 ? kDone : kHelpLine) << out;
  }
}

// A stop while the job runs is taken once it has returned: the run ends first, so the
// terminal keeps only the done screen's first line, when the shell reports the stop and after
// the continue.
TEST(FormPty, StopDuringTheJobLeavesOnlyTheOutcomeLine) {
  e2e::TempDir dir;
  HeldJob job(dir);
  e2e::PtyOptions options = colourTerminal();
  options.asShellJob = true;
  e2e::PtyProgram run(dir.path(), options);
  ASSERT_TRUE(job.start(run)) << run.output();
  ASSERT_TRUE(run.signalTaken(SIGTSTP));
  ASSERT_TRUE(job.drain());
  ASSERT_EQ(run.waitStopped(), e2e::StopReport::kModesAsBefore);
  // The last modes turned off before the stop, whoever turned them off.
  ASSERT_TRUE(run.waitFor("\x1b[?1006l")) << run.output();
  const std::vector<std::string> stopped = screenOf(run.output());
  ASSERT_FALSE(stopped.empty());
  EXPECT_EQ(stopped.back(), kDone) << run.output();
  EXPECT_EQ(std::count(stopped.begin(), stopped.end(), "Press any key to exit."), 0);
  run.signal(SIGCONT);
  EXPECT_EQ(run.waitExit(), 0);
  EXPECT_TRUE(run.output().ends_with(kEnd)) << run.output();
  EXPECT_EQ(screenOf(run.output()), stopped) << run.output();
  EXPECT_TRUE(run.modesAsBefore());
}

TEST(FormPty, NavigationAndTheToggle) {
  e2e::TempDir dir;
  e2e::PtyProgram run(dir.path(), colourTerminal());
  ASSERT_TRUE(run.waitFor(kHelpLine));
  run.type(kUp);  // from the first field up to the toggle position
  ASSERT_TRUE(run.waitFor("\x1b[38;5;205m[ Submit ]\x1b[0m")) << run.output();
  run.type(" ");
  ASSERT_TRUE(run.waitFor("\x1b[38;5;205m[x] Remove extra spaces\x1b[0m")) << run.output();
  run.type("\t");  // back to the first field: the toggle loses its colour
  ASSERT_TRUE(run.waitFor("\x1b[38;5;240m[x] Remove extra spaces\x1b[0m")) << run.output();
  run.type("\x1b");
  EXPECT_EQ(run.waitExit(), 0);
  std::vector<std::string> expected = withoutHelpLine(kFirstScreen);
  expected[4] = "[x] Remove extra spaces";
  EXPECT_EQ(screenOf(run.output()), expected);
}

TEST(FormPty, TypingAndAWordEditingKey) {
  e2e::TempDir dir;
  e2e::PtyProgram run(dir.path(), colourTerminal());
  ASSERT_TRUE(run.waitFor(kHelpLine));
  run.type("abc def");  // the space key is the form's: it types nothing
  ASSERT_TRUE(run.waitFor("abcdef"));
  run.type(
      "\x1b"
      "b");  // alt+b: to the start of the word
  run.type("X");
  ASSERT_TRUE(run.waitFor("X")) << run.output();
  run.type("\x1b");
  EXPECT_EQ(run.waitExit(), 0);
  EXPECT_EQ(screenOf(run.output())[0], "> Xabcdef") << run.output();
}

TEST(FormPty, SubmitRunsTheJobAndLeavesItsOutcome) {
  e2e::TempDir dir;
  dir.write("a.txt", "A");
  dir.write("b.md", "B");
  e2e::PtyProgram run(dir.path(), colourTerminal());
  ASSERT_TRUE(run.waitFor(kHelpLine));
  run.type("\t.txt\tall.out\t");
  ASSERT_TRUE(run.waitFor("[ Submit ]"));
  run.type("\r");
  EXPECT_EQ(run.waitExit(), 0);
  std::vector<std::string> screen = screenOf(run.output());
  ASSERT_FALSE(screen.empty());
  EXPECT_EQ(screen.back(), "File concatenation completed successfully!") << run.output();
  EXPECT_EQ(dir.read("all.out"), "# a.txt\n---\nA\n\n");
  EXPECT_TRUE(run.modesAsBefore());
}

TEST(FormPty, FailingJobLeavesItsErrorLineWithStatusZero) {
  e2e::TempDir dir;
  e2e::PtyProgram run(dir.path(), colourTerminal());
  ASSERT_TRUE(run.waitFor(kHelpLine));
  run.type("\t\tmissing/out.txt\t\r");
  EXPECT_EQ(run.waitExit(), 0);
  std::vector<std::string> screen = screenOf(run.output());
  ASSERT_FALSE(screen.empty());
  EXPECT_TRUE(screen.back().starts_with("Error: ")) << screen.back();
  EXPECT_NE(screen.back().find("missing/out.txt"), std::string::npos) << screen.back();
  EXPECT_EQ(std::count(screen.begin(), screen.end(), "Press any key to exit."), 0);
}

// A name from the tree in the error screen: shown escaped, so the frame that replaces the form
// keeps its two lines and the painter leaves exactly the error line behind.
TEST(FormPty, ErrorScreenShowsUnsafeNamesAsPlainText) {
  for (const e2e::UnsafeName& c : e2e::unsafeNames()) {
    e2e::TempDir dir;
    std::filesystem::create_directory(dir.path() + "/t");
    ASSERT_EQ(symlink("missing", (dir.path() + "/t/" + c.name).c_str()), 0);
    // Wide enough that the painter cuts no line.
    e2e::PtyOptions options = colourTerminal();
    options.columns = 300;
    e2e::PtyProgram run(dir.path(), options);
    ASSERT_TRUE(run.waitFor(kHelpLine));
    run.type("t\t.txt\tout.txt\t\r");
    EXPECT_EQ(run.waitExit(), 0) << c.shown;
    EXPECT_EQ(
        screenOf(run.output()),
        std::vector<std::string>{"Error: error walking the directory: error reading file t/" +
                                 c.shown + ": open t/" + c.shown + ": no such file or directory"})
        << run.output();
    EXPECT_TRUE(run.modesAsBefore()) << c.shown;
  }
}

TEST(FormPty, RootQuestionIsAskedInLineModeBelowTheForm) {
  struct Case {
    const char* answer;
    std::string lastLine;
  };
  // A declined question leaves the form (less its help line) below the answer.
  const Case cases[] = {{"n\r", "[ Submit ]"}, {"\r", "[ Submit ]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    e2e::TempDir dir;
    e2e::PtyProgram run(dir.path(), colourTerminal());
    ASSERT_TRUE(run.waitFor(kHelpLine));
    run.type("/");
    run.type(kUp);
    run.type("\r");
    ASSERT_TRUE(run.waitFor("Are you sure? (y/N): ")) << run.output();
    run.type(c.answer);  // typed in line mode: echoed, ended by the enter key
    ASSERT_TRUE(run.waitFor("Operation cancelled.\r\n")) << run.output();
    EXPECT_EQ(run.waitExit(), 0);
    std::vector<std::string> screen = screenOf(run.output());
    auto question = std::find_if(screen.begin(), screen.end(), [](const std::string& line) {
      return line.starts_with("Warning: You're about to concatenate files from the root");
    });
    ASSERT_NE(question, screen.end()) << run.output();
    // The question stands below the whole form, the outcome below it.
    EXPECT_EQ(question - screen.begin(), 9);
    EXPECT_EQ(*(question + 1), "Operation cancelled.");
    EXPECT_EQ(screen.back(), c.lastLine);
    EXPECT_TRUE(run.modesAsBefore());
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      ADD_FAILURE() << "unexpected file " << entry.path();
    }
  }
}

// Cells of a line as the Screen stores it: one per character.
std::size_t cellsOf(const std::string& line) {
  return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

// The keys that submit the directory "/" with an output in a directory that does not exist:
// a confirmed question runs the job, which fails at once without walking "/".
constexpr std::string_view kSubmitRoot = "/\t\tmissing/out.txt\t";
constexpr std::string_view kJobError =
    "Error: error creating output file: open missing/out.txt: no such file or directory";
// The prompt as the screen keeps it: without its trailing blank.
constexpr std::string_view kPrompt =
    "Warning: You're about to concatenate files from the root directory. Are you sure? (y/N):";

// A resize while the question is on screen is not lost: after it, the form is painted again
// at the new width.
TEST(FormPty, ResizeDuringTheRootQuestionRepaintsAtTheNewWidth) {
  e2e::TempDir dir;
  e2e::PtyProgram run(dir.path(), colourTerminal());
  ASSERT_TRUE(run.waitFor(kHelpLine));
  run.type("/");
  run.type(kUp);
  run.type("\r");
  ASSERT_TRUE(run.waitFor("Are you sure? (y/N): ")) << run.output();
  run.resize(12, 24);
  run.type("n\r");
  ASSERT_TRUE(run.waitFor("Operation cancelled.\r\n")) << run.output();
  EXPECT_EQ(run.waitExit(), 0);
  std::vector<std::string> screen = screenOf(run.output());
  auto cancelled = std::find(screen.begin(), screen.end(), "Operation cancelled.");
  ASSERT_NE(cancelled, screen.end()) << run.output();
  const std::vector<std::string> after(cancelled + 1, screen.end());
  EXPECT_NE(std::find(after.begin(), after.end(), "[ ] Remove e"), after.end()) << run.output();
  for (const auto& line : after) EXPECT_LE(cellsOf(line), 12u) << line;
}

// The question asked from the form reads standard input, wherever the keys come from: a
// redirected "y" confirms, an input at its end declines at once.
TEST(FormPty, RootQuestionFromTheFormReadsStandardInput) {
  struct Case {
    const char* title;
    std::string input;
    std::string lastLine;
  };
  const Case cases[] = {
      {"echo y | plyfold", "y\n", std::string(kJobError)},
      {"plyfold < /dev/null", "", "[ Submit ]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    e2e::TempDir dir;
    e2e::PtyOptions options = colourTerminal();
    options.columns = 120;  // the error line is longer than 80 cells
    options.input = c.input;
    e2e::PtyProgram run(dir.path(), options);
    ASSERT_TRUE(run.waitFor(kHelpLine)) << run.output();
    run.type(kSubmitRoot);
    ASSERT_TRUE(run.waitFor("[ Submit ]"));
    run.type("\r");
    EXPECT_EQ(run.waitExit(), 0);
    std::vector<std::string> screen = screenOf(run.output());
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back(), c.lastLine) << run.output();
    // The prompt stays on the screen, on a line of its own or before the outcome.
    EXPECT_NE(std::find_if(screen.begin(), screen.end(),
                           [](const std::string& line) { return line.starts_with(kPrompt); }),
              screen.end())
        << run.output();
    EXPECT_TRUE(run.modesAsBefore());
  }
}

// "enter", "y", "enter" typed in one burst: the answer read with the submit as keys is the
// question's answer (echoed after the prompt), so the job runs without waiting for more.
TEST(FormPty, AnswerTypedAheadOfTheRootQuestionIsKept) {
  e2e::TempDir dir;
  e2e::PtyOptions options = colourTerminal();
  options.columns = 120;
  e2e::PtyProgram run(dir.path(), options);
  ASSERT_TRUE(run.waitFor(kHelpLine));
  run.type(kSubmitRoot);
  ASSERT_TRUE(run.waitFor("[ Submit ]"));
  run.type("\ry\r");
  EXPECT_EQ(run.waitExit(), 0);
  std::vector<std::string> screen = screenOf(run.output());
  ASSERT_FALSE(screen.empty());
  EXPECT_EQ(screen.back(), kJobError) << run.output();
  EXPECT_NE(std::find(screen.begin(), screen.end(), std::string(kPrompt) + " y"), screen.end())
      << run.output();
  EXPECT_TRUE(run.modesAsBefore());
}

// The suspend key at the question (line mode) stops the process as at any prompt; after the
// continue the question reads on, and only what is typed then answers it (the terminal drops
// the unfinished line when the key is pressed).
TEST(FormPty, SuspendKeyAtTheRootQuestionStopsAndTheQuestionGoesOn) {
  struct Case {
    const char* title;
    const char* beforeStop;
    const char* afterContinue;
    std::string lastLine;
  };
  const Case cases[] = {
      {"ctrl+z, then y", "\x1a", "y\r", std::string(kJobError)},
      {"y, ctrl+z, then n", "y\x1a", "n\r", "[ Submit ]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    e2e::TempDir dir;
    e2e::PtyOptions options = colourTerminal();
    options.columns = 120;
    options.asShellJob = true;
    e2e::PtyProgram run(dir.path(), options);
    ASSERT_TRUE(run.waitFor(kHelpLine));
    run.type(kSubmitRoot);
    ASSERT_TRUE(run.waitFor("[ Submit ]"));
    run.type("\r");
    ASSERT_TRUE(run.waitFor("Are you sure? (y/N): ")) << run.output();
    run.type(c.beforeStop);
    ASSERT_EQ(run.waitStopped(), e2e::StopReport::kModesAsBefore) << run.output();
    run.signal(SIGCONT);
    run.type(c.afterContinue);
    EXPECT_EQ(run.waitExit(), 0);
    const std::vector<std::string> screen = screenOf(run.output());
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back(), c.lastLine) << run.output();
    EXPECT_TRUE(run.modesAsBefore());
  }
}

// A paste whose end marker never comes must not take the keyboard away: after a pause it
// ends, its text lands in the field, and esc works again.
TEST(FormPty, PasteWithoutItsEndEndsAfterAPause) {
  e2e::TempDir dir;
  e2e::PtyProgram run(dir.path(), colourTerminal());
  ASSERT_TRUE(run.waitFor(kHelpLine));
  run.type("\x1b[200~abc");
  ASSERT_TRUE(run.waitFor("abc")) << run.output();  // shown only once the paste has ended
  run.type("\x1b");
  EXPECT_EQ(run.waitExit(), 0);
  EXPECT_EQ(screenOf(run.output())[0], "> abc") << run.output();
  EXPECT_TRUE(run.modesAsBefore());
}

TEST(FormPty, NarrowerWindowCutsTheLines) {
  e2e::TempDir dir;
  e2e::PtyProgram run(dir.path(), colourTerminal());
  ASSERT_TRUE(run.waitFor(kHelpLine));
  run.resize(12, 24);
  // The wide frame's lines start with the narrow ones' text: wait for the narrow frame itself.
  ASSERT_TRUE(run.waitUntil([](const std::string& output) {
    const std::vector<std::string> screen = screenOf(output);
    return screen.size() >= 5 && screen[4] == "[ ] Remove e";
  })) << run.output();
  run.type("\x1b");
  EXPECT_EQ(run.waitExit(), 0);
  std::vector<std::string> screen = screenOf(run.output());
  ASSERT_GE(screen.size(), 5u);
  EXPECT_EQ(screen[0], "> Directory");  // 12 cells; the screen drops trailing blanks
  EXPECT_EQ(screen[4], "[ ] Remove e");
  for (const auto& line : screen) {
    auto cells = std::count_if(line.begin(), line.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    });
    EXPECT_LE(cells, 12) << line;
  }
}

TEST(FormPty, NoTerminalAtAllFailsCleanly) {
  // Standard input a pipe and no controlling terminal, as under CI.
  e2e::RunOptions options;
  options.input = "\x1b";
  e2e::RunResult result = e2e::runProgram({}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "Error: could not open the terminal: open /dev/tty: no such device or address\n");
  EXPECT_EQ(result.err, "");
}

}  // namespace
