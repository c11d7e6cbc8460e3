#pragma once

// Messages and commands: the only way work done on other threads (key reader,
// blink waits, clipboard reads, signals) reaches a program's Update.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tui {

struct Msg;

// A command is a piece of work that the runtime runs on a thread of its own;
// the message it yields is delivered to Update. An empty Cmd is "no command".
using Cmd = std::function<Msg()>;

// One key press. Programs compare keys only by name().
struct KeyMsg {
  enum class Kind { Characters, Named };
  Kind kind = Kind::Characters;
  std::string named;          // Kind::Named: "enter", "ctrl+c", "up", "f1", " ", ...
  std::u32string characters;  // Kind::Characters: the code points typed or pasted
  bool alt = false;
  bool paste = false;  // the characters came as one bracketed terminal paste

  // "alt+" when Alt was held, then the characters (bracketed in "[" "]" for a
  // paste) or the named key: "alt+b", "[pasted text]", "ctrl+shift+up".
  std::string name() const;

  static KeyMsg namedKey(std::string name, bool alt = false);
  static KeyMsg chars(std::u32string characters, bool alt = false, bool paste = false);
};

struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

struct MouseMsg {
  enum class Action { Press, Release, Motion };
  enum class Button {
    None,
    Left,
    Middle,
    Right,
    WheelUp,
    WheelDown,
    WheelLeft,
    WheelRight,
    Backward,
    Forward,
    Other
  };
  int x = 0;  // zero-based cell column
  int y = 0;  // zero-based cell row
  Action action = Action::Press;
  Button button = Button::None;
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
};

// The text field's blink messages: the first blink, one period's end (tagged
// so stale periods can be told apart), and a period cancelled before its end.
struct InitialBlinkMsg {};
struct BlinkMsg {
  int tag = 0;
};
struct BlinkCanceledMsg {};

// The outcome of a clipboard read: the text as UTF-8, or a failure.
struct PasteMsg {
  std::string text;
  std::optional<std::string> error;
};

// Ends the run. Never reaches Update.
struct QuitMsg {};

// Holds several commands for the runtime to start, each on its own thread.
// Never reaches Update.
struct BatchMsg {
  std::vector<Cmd> commands;
};

struct Msg : std::variant<KeyMsg, WindowSizeMsg, MouseMsg, InitialBlinkMsg, BlinkMsg,
                          BlinkCanceledMsg, PasteMsg, QuitMsg, BatchMsg> {
  using variant::variant;
};

// The text that keys give a line typed in line mode, for keys read ahead of a
// question: characters as UTF-8 (a carriage return, also in a paste, becomes
// a line feed, as the terminal's line mode turns it into one), "enter" and
// "ctrl+j" a line feed, "tab" a tab, the named " " a space, "backspace" erases
// the last character of the unfinished line. Keys with Alt and every other
// named key type nothing in a line and are dropped.
std::string lineTextOf(const std::vector<KeyMsg>& keys);

// The quit command: yields QuitMsg at once.
Cmd quit();

// The one rule for combining commands: absent ones are dropped; none left
// gives no command, one gives itself, more give a batch command holding them
// in order.
Cmd batch(std::vector<Cmd> commands);

}  // namespace tui
