#pragma once

// The message-loop runtime: runs a program (Init, Update, View) on a terminal,
// painting its frames inline and feeding it keys, resizes and the messages of
// the commands it returns. Knows nothing of what the program is.
//
// Threads: one loop thread (the caller of run()) calls the program, one call
// at a time; the key reader, the paint timer and every command run on threads
// of their own and reach the loop only as messages. The frame to paint is
// shared between the loop and the paint timer under one lock. Commands still
// running when the run ends (a blink wait, a clipboard read) are left to
// finish on their own: their message is dropped and they touch nothing freed.

#include <chrono>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "terminal/message.h"
#include "terminal/terminal.h"

namespace tui {

// Written when a run takes the terminal: cursor hidden, bracketed paste on.
inline constexpr std::string_view kStartSequence = "\x1b[?25l\x1b[?2004h";
// Written when it ends, after the last frame: the last line erased, bracketed
// paste off, cursor shown, mouse reporting off.
inline constexpr std::string_view kEndSequence =
    "\x1b[2K\r\x1b[?2004l\x1b[?25h\x1b[?1002l\x1b[?1003l\x1b[?1006l";
// Around a question asked while the runtime is suspended: a fresh line below
// the frame with the cursor visible, and after it the run's modes again.
inline constexpr std::string_view kSuspendSequence = "\r\n\x1b[?2004l\x1b[?25h";
inline constexpr std::string_view kResumeSequence = kStartSequence;
// When a stop signal comes: a fresh line below the frame, and the modes the end turns off.
// After the continue the run writes kResumeSequence and paints the frame anew below.
inline constexpr std::string_view kStopSequence =
    "\r\n\x1b[?2004l\x1b[?25h\x1b[?1002l\x1b[?1003l\x1b[?1006l";
static_assert(kEndSequence.ends_with(kStopSequence.substr(2)));
// A crash turns off the same modes as the end, from a fresh line instead of an erased one.
static_assert(kEndSequence.ends_with(kCrashSequence.substr(2)));

// A program as the runtime sees it; each operation works on state that the
// program's owner keeps (see programFor).
struct Program {
  std::function<Cmd()> init;
  std::function<Cmd(const Msg&)> update;
  std::function<std::string()> view;
};

// Adapts a value type with `Cmd Init() const`, `std::pair<M, Cmd> Update(const
// Msg&) const` and `std::string View() const`; `state` holds the latest state
// and must outlive the run.
template <class Model>
Program programFor(Model& state) {
  return Program{
      [&state] { return state.Init(); },
      [&state](const Msg& msg) {
        auto [next, command] = state.Update(msg);
        state = std::move(next);
        return command;
      },
      [&state] { return state.View(); },
  };
}

struct RuntimeOptions {
  // At most this many paints a second: after a paint, the next waits at least 1/60 s. The
  // paint timer sleeps while the frame is unchanged.
  std::chrono::nanoseconds frameInterval{1'000'000'000 / 60};
  // How long the end waits for the key reader to stop.
  std::chrono::milliseconds readerStopTimeout{500};
  // Called on the paint timer's thread after each paint, with the frame lock
  // held, so a test can wait for paints and count them instead of sleeping.
  std::function<void()> afterTick;
  // The clock the paint timer counts the frame interval on, read only when it paints; tests
  // give one of their own to see when the timer is awake.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

class Runtime {
 public:
  explicit Runtime(std::shared_ptr<Terminal> terminal, RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs until a QuitMsg arrives. Returns an error when the terminal cannot be
  // taken, its key reader fails, its window size cannot be read or a write to
  // it fails; the terminal is restored either way.
  plyfold::Error run(const Program& program);

  // For use from inside update: stops reading keys (when the question reads
  // the key device, the keys read but not yet handled become the start of its
  // input instead of messages), paints the waiting frame,
  // gives the terminal back in line mode with the cursor shown on a fresh line
  // below the frame, runs `work` with the terminal's line streams, then takes
  // the terminal again, reads the window size again (a resize meanwhile went
  // unseen) and paints the whole frame anew below. Outside a run,
  // `work` simply gets the streams.
  void suspendWhile(const std::function<void(std::istream&, std::ostream&)>& work);

 private:
  class EventQueue;
  struct ReaderControl;

  // The steps of run: the terminal taken (opened, the start sequence written), the messages
  // handled until a quit or a failure, the terminal given back after the last frame.
  plyfold::Error takeTerminal();
  plyfold::Error runMessageLoop(const Program& program);
  void giveTerminalBack(const Program& program);

  // Job control: on a stop signal the terminal is given back (kStopSequence, the saved modes)
  // and the process stops; once continued, or after a stop it could not see (SIGSTOP), the
  // terminal is taken again and the frame painted anew below what the shell wrote. A stop that
  // comes once update has returned the quit command is taken after the end instead, so the
  // terminal keeps the last frame as the end leaves it.
  void stopProcess();
  plyfold::Error takeTerminalBack();
  // After a question or a stop, unless `error`: the run's modes written again and the window
  // size read. Either way the frame is then painted anew, below what was written meanwhile.
  plyfold::Error resumePainting(plyfold::Error error);

  void startCommand(Cmd command);
  void startReader();
  void stopReader();
  void startPaintTimer();
  void stopPaintTimer();
  void setFrame(std::string frame);
  // Reads the window size; when there is one, paints the next frame anew at it
  // and tells the program.
  plyfold::Error pushWindowSize();
  // The next frame is painted anew at this size.
  void takeWindowSize(const WindowSizeMsg& size);
  // Under the frame lock: a frame differs from the one on screen, or must be painted anew.
  bool paintWaitingLocked() const;
  // Both under the frame lock. An error only the first time a write fails.
  plyfold::Error paintIfChangedLocked();
  plyfold::Error writeLocked(std::string_view bytes);

  struct State;
  std::shared_ptr<Terminal> terminal_;
  RuntimeOptions options_;
  std::unique_ptr<State> state_;
};

}  // namespace tui
