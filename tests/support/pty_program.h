#pragma once

// Runs the built program on a pseudo-terminal of its own: keys in, screen bytes out, modes checked.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct PtyOptions {
  std::string program;            // the executable to run; empty: the program under test
  std::vector<std::string> args;  // after the program's name
  unsigned short columns = 80;    // the window, in cells
  unsigned short rows = 24;
  std::map<std::string, std::string> env;     // added to the environment; "" removes the variable
  std::vector<std::string> unsetEnvPrefixes;  // variables whose names start so are removed
  // Standard input: the terminal when unset, else a pipe that holds these bytes and then ends
  // (`echo y | plyfold`); the terminal stays the controlling one.
  std::optional<std::string> input;
  // Standard output a pipe whose reader has already gone (`plyfold | head -c 0`).
  bool outputToClosedPipe = false;
  // Run as a job of an interactive shell: a small stand-in for the shell leads the session and
  // runs the program in a process group of its own in the terminal's foreground, so a stop
  // signal stops it (a session leader's own group would have it discarded); when the program
  // stops, the stand-in sets the terminal's modes back to those before the start, as shells do.
  bool asShellJob = false;
};

// What the shell's stand-in found when the program stopped.
enum class StopReport {
  kNone,             // no stop was reported within the time limit
  kModesAsBefore,    // the terminal's modes were those before the start
  kModesLeftChanged  // the program had left its own modes on the terminal
};

// How long a wait for the program's output or exit may take before it counts as a hang:
// generous, so a busy machine never turns a slow pass into a failure.
inline constexpr std::chrono::milliseconds kWaitLimit{30000};

// The program on a pseudo-terminal, as if started from a shell: a new session with the
// terminal as its controlling one and as all three standard streams (unless the options
// redirect one), without core dumps. The destructor kills a program that is still running.
class PtyProgram {
 public:
  PtyProgram(const std::string& cwd, const PtyOptions& options = {});
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  void type(std::string_view bytes);
  // Sends the signal to the program (not to the shell's stand-in).
  void signal(int number);
  // Sends the signal and waits until the program has taken it (it is pending no more), so
  // that one sent next is not merged with it; false after the time limit.
  bool signalTaken(int number);
  // With asShellJob: waits until the program has stopped.
  StopReport waitStopped();
  // Sets the window size; the kernel tells the program with SIGWINCH.
  void resize(int columns, int rows);

  // Reads until `text` appears in what came after the output seen so far; false after the
  // time limit.
  bool waitFor(std::string_view text, std::chrono::milliseconds limit = kWaitLimit);
  // Reads until `done` holds for everything the program wrote so far; false after the time
  // limit. For a state that a substring cannot tell from an earlier frame's.
  bool waitUntil(const std::function<bool(const std::string& output)>& done,
                 std::chrono::milliseconds limit = kWaitLimit);
  // The exit status (128 + signal for a signal), or -1 when the program is still running
  // after kWaitLimit; reads all of the program's last output.
  int waitExit();

  // Everything the program wrote so far.
  const std::string& output() const { return output_; }
  // Every setting of the terminal is as before the start, compared as `stty -g` would show it.
  bool modesAsBefore() const;

 private:
  // Reads once, waiting until `deadline`; false when nothing came.
  bool readUntil(std::chrono::steady_clock::time_point deadline);
  static bool sameModes(const termios& a, const termios& b);
  [[noreturn]] static void runAsShell(int reports, const termios& before,
                                      const std::function<void()>& execProgram);

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;      // the child: the program, or the shell's stand-in
  pid_t program_ = -1;  // the program
  int reports_ = -1;    // with asShellJob: the stand-in's reports
  bool exited_ = false;
  termios before_{};
  std::string output_;
};

}  // namespace e2e
