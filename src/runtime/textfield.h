#pragma once

// A single-line text field: value as code points, cursor, focus, editing
// bindings, cleaning and length limit on insertion, clipboard paste, and a
// blinking cursor driven by tagged, cancellable blink periods.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "render/style.h"
#include "runtime/blink.h"
#include "runtime/clipboard.h"
#include "terminal/message.h"

namespace tui {

class TextField {
 public:
  TextField();

  // Settings, fixed when the field is made.
  std::string prompt = "> ";
  std::string placeholder;
  int charLimit = 0;  // in code points; 0 or less means no limit
  Style promptStyle;
  Style textStyle;
  Style placeholderStyle;
  Style cursorStyle = Style().reverse();  // the cursor's shown phase
  ClipboardReader clipboard = systemClipboard();
  BlinkTimer blinkTimer = steadyBlinkTimer();  // waits out each blink period

  // Handles one message: editing keys, insertion, paste results, blinks.
  // An unfocused field ignores every message.
  std::pair<TextField, Cmd> update(const Msg& msg) const;

  // Focus shows the cursor and starts a new blink period (its command);
  // blur hides it. Neither touches the value.
  Cmd focus();
  void blur();
  bool focused() const { return focus_; }

  std::string value() const;  // UTF-8
  // Cleaned like typed text and cut to the limit; the cursor goes to the end.
  void setValue(std::string_view utf8);
  std::size_t position() const { return pos_; }
  void setPosition(std::size_t pos);
  bool cursorShown() const { return cursorShown_; }
  int blinkTag() const { return blinkTag_; }
  const std::optional<std::string>& lastError() const { return lastError_; }

  // The field's line: prompt, value or placeholder, and the cursor cell.
  std::string view(const Renderer& renderer) const;

  // Yields the initial blink message at once; Init returns it.
  static Cmd initialBlink();

 private:
  // Cancels the pending period, bumps the tag and returns the new period's command.
  Cmd startBlinkPeriod();
  // Applies one key; returns the paste command for "ctrl+v", else no command.
  Cmd handleKey(const KeyMsg& key);
  // Cleans `text`, keeps what fits under the limit, inserts it at the cursor.
  void insert(std::u32string_view text);
  void deleteWordBackward();
  void deleteWordForward();
  void wordBackward();
  void wordForward();

  std::u32string value_;
  std::size_t pos_ = 0;
  bool focus_ = false;
  bool cursorFocus_ = false;
  bool cursorShown_ = false;
  int blinkTag_ = 0;
  std::optional<std::string> lastError_;
  std::shared_ptr<BlinkPeriod> pending_;
};

}  // namespace tui
