/*
 * Translates Windows console input records into the program's messages. decode() walks the records
 * in order and hands keys to decodeKey(), which asks nameOf() for a key name and otherwise sends
 * the typed character, and mouse records to decodeMouse(). Two things outlive a call: a high
 * surrogate waiting for its second half and the mouse buttons last seen down. One decoder
 * therefore has to see the whole input stream in order, however it is split into batches.
 */
#include "terminal/console_records.h"

#include <string>

namespace tui {
namespace {

// Virtual-key codes named by the translation.
enum : std::uint16_t {
  kVkBack = 8,
  kVkTab = 9,
  kVkReturn = 13,
  kVkShift = 16,
  kVkEscape = 27,
  kVkSpace = 32,
  kVkPrior = 33,
  kVkNext = 34,
  kVkEnd = 35,
  kVkHome = 36,
  kVkLeft = 37,
  kVkUp = 38,
  kVkRight = 39,
  kVkDown = 40,
  kVkDelete = 46,
  kVkLeftShift = 0xA0,
  kVkRightShift = 0xA1,
  kVkOem4 = 219,  // '[' on US layouts
};

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::string cursorKeyName(std::uint16_t vk) {
  switch (vk) {
    case kVkUp:
      return "up";
    case kVkDown:
      return "down";
    case kVkRight:
      return "right";
    case kVkLeft:
      return "left";
    case kVkHome:
      return "home";
    default:
      return "end";
  }
}

// The named key a Ctrl-held character gives, or nullopt for "the character itself".
std::optional<std::string> ctrlCharacterName(char16_t c, std::uint16_t vk) {
  if (c >= 1 && c <= 26) {
    if (c == 9) return "tab";
    if (c == 13) return "enter";
    return std::string("ctrl+") + static_cast<char>('a' + c - 1);
  }
  switch (c) {
    case 27:
      return "ctrl+]";
    case 28:
      return "ctrl+\\";
    case 31:
      return "ctrl+_";
    case 64:
      return "ctrl+@";
    default:
      break;
  }
  if (vk == kVkOem4) return "esc";
  return std::nullopt;
}

// Gives one button even when several bits are set; the order of the tests decides, with left
// first.
MouseMsg::Button firstButton(std::uint32_t buttons) {
  using Button = MouseMsg::Button;
  if (buttons & kLeftButton) return Button::Left;
  if (buttons & kRightButton) return Button::Right;
  if (buttons & kMiddleButton) return Button::Middle;
  if (buttons & kFourthButton) return Button::Backward;
  if (buttons & kFifthButton) return Button::Forward;
  return Button::None;
}

struct KeyName {
  std::optional<std::string> name;  // none for a character typed
  bool alt = false;
};

// Keys with a fixed name are recognised by virtual-key code before their character is considered.
// Alt travels as a flag, other modifiers inside the name: Ctrl+Shift+Alt+Up gives "ctrl+shift+up"
// with alt true. With no name, decodeKey() uses the character.
KeyName nameOf(const ConsoleKeyRecord& key) {
  const std::uint16_t vk = key.virtualKeyCode;
  const std::uint32_t state = key.controlKeyState;
  const bool alt = (state & (kRightAltPressed | kLeftAltPressed)) != 0;
  const bool ctrl = (state & (kRightCtrlPressed | kLeftCtrlPressed)) != 0;
  const bool shift = (state & kShiftPressed) != 0;
  const char16_t c = key.unicodeChar;
  switch (vk) {
    case kVkBack:
      return {"backspace", alt};
    case kVkTab:
      return {shift ? "shift+tab" : "tab", alt};
    case kVkReturn:
      return {"enter", alt};
    case kVkEscape:
      return {"esc", alt};
    case kVkPrior:
      return {"pgup", alt};
    case kVkNext:
      return {"pgdown", alt};
    case kVkDelete:
      return {"delete", alt};
    case kVkEnd:
    case kVkHome:
    case kVkLeft:
    case kVkUp:
    case kVkRight:
    case kVkDown: {
      std::string prefix = ctrl && shift ? "ctrl+shift+" : ctrl ? "ctrl+" : shift ? "shift+" : "";
      return {prefix + cursorKeyName(vk), alt};
    }
    case kVkSpace:
      return {std::nullopt, alt};
    default: {
      // AltGr arrives as left Ctrl plus right Alt. A character such as '@' typed that way must
      // come out as plain text, so this test precedes the Ctrl rule and clears alt.
      const bool altGr = (state & kLeftCtrlPressed) && (state & kRightAltPressed);
      if (altGr && c >= 0x20 && c != 0x7F) return {std::nullopt, false};  // typed through AltGr
      if (ctrl) return {ctrlCharacterName(c, vk), alt};
      return {std::nullopt, alt};
    }
  }
}

}  // namespace

std::vector<Msg> ConsoleRecordDecoder::decode(std::span<const ConsoleRecord> records) {
  std::vector<Msg> out;
  for (const ConsoleRecord& record : records) {
    if (const auto* key = std::get_if<ConsoleKeyRecord>(&record)) {
      decodeKey(*key, out);
    } else if (const auto* mouse = std::get_if<ConsoleMouseRecord>(&record)) {
      decodeMouse(*mouse, out);
    } else if (const auto* size = std::get_if<ConsoleResizeRecord>(&record)) {
      out.push_back(WindowSizeMsg{size->columns, size->rows});
    }
    // Focus and menu records mean nothing to a program.
  }
  return out;
}

std::vector<Msg> ConsoleRecordDecoder::decode(const ConsoleRecord& record) {
  return decode(std::span<const ConsoleRecord>(&record, 1));
}

void ConsoleRecordDecoder::decodeKey(const ConsoleKeyRecord& key, std::vector<Msg>& out) {
  const std::uint16_t vk = key.virtualKeyCode;
  // Returning before the pending surrogate is looked at lets a key-up record fall between the two
  // halves of a pair without breaking it.
  if (!key.keyDown || vk == kVkShift || vk == kVkLeftShift || vk == kVkRightShift) return;
  const KeyName named = nameOf(key);
  char32_t codePoint = key.unicodeChar;
  if (!named.name) {
    const std::optional<char32_t> joined = joinSurrogates(key.unicodeChar, out);
    if (!joined) return;
    codePoint = *joined;
  }
  if (highSurrogate_) {  // a first half whose second half never came
    out.push_back(KeyMsg::chars(U"\uFFFD"));
    highSurrogate_.reset();
  }
  // Some remote-shell servers send key records with a repeat count of 0; the
  // system's own shells take that as one key press, and so does the form.
  const int presses = key.repeatCount == 0 ? 1 : key.repeatCount;
  for (int k = 0; k < presses; ++k) {
    out.push_back(named.name ? KeyMsg::namedKey(*named.name, named.alt)
                             : KeyMsg::chars(std::u32string(1, codePoint), named.alt));
  }
}

// Returns nothing while a first half waits for its second. For U+1F600 the units are D83D and
// DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A second half on its own becomes U+FFFD, as does
// a first half followed by another first half.
std::optional<char32_t> ConsoleRecordDecoder::joinSurrogates(char16_t unit, std::vector<Msg>& out) {
  if (isHighSurrogate(unit)) {
    if (highSurrogate_) out.push_back(KeyMsg::chars(U"\uFFFD"));
    highSurrogate_ = unit;
    return std::nullopt;
  }
  if (!isLowSurrogate(unit)) return unit;
  const char32_t codePoint =
      highSurrogate_ ? 0x10000 + ((char32_t{*highSurrogate_} - 0xD800) << 10) + (unit - 0xDC00)
                     : 0xFFFD;
  highSurrogate_.reset();
  return codePoint;
}

void ConsoleRecordDecoder::decodeMouse(const ConsoleMouseRecord& record, std::vector<Msg>& out) {
  using Button = MouseMsg::Button;
  MouseMsg mouse;
  mouse.x = record.x;
  mouse.y = record.y;
  mouse.alt = (record.controlKeyState & (kRightAltPressed | kLeftAltPressed)) != 0;
  mouse.ctrl = (record.controlKeyState & (kRightCtrlPressed | kLeftCtrlPressed)) != 0;
  mouse.shift = (record.controlKeyState & kShiftPressed) != 0;
  const std::uint32_t buttons = record.buttonState & 0xFFFF;
  // The upper 16 bits are a signed wheel distance: 0xFF88 reads as -120, which is below zero and
  // means down or left. Without the signed cast it would look positive.
  const auto wheelDelta = static_cast<std::int16_t>(record.buttonState >> 16);

  if (record.eventFlags & kMouseWheeled) {
    mouse.action = MouseMsg::Action::Press;
    mouse.button = wheelDelta > 0 ? Button::WheelUp : Button::WheelDown;
  } else if (record.eventFlags & kMouseHWheeled) {
    mouse.action = MouseMsg::Action::Press;
    mouse.button = wheelDelta > 0 ? Button::WheelRight : Button::WheelLeft;
  } else if (record.eventFlags & kMouseMoved) {
    mouse.action = MouseMsg::Action::Motion;
    mouse.button = firstButton(buttons);
    buttonsDown_ = buttons;
  } else {
    // Comparing with the previous state finds what changed: with left held, pressing right as well
    // leaves only right in pressed. If one record both adds and drops a button, only the press is
    // reported.
    const std::uint32_t pressed = buttons & ~buttonsDown_;
    const std::uint32_t released = buttonsDown_ & ~buttons;
    if (pressed) {
      mouse.action = MouseMsg::Action::Press;
      mouse.button = firstButton(pressed);
    } else if (released) {
      mouse.action = MouseMsg::Action::Release;
      mouse.button = firstButton(released);
    } else {
      // A double click repeats the press of a button still held.
      mouse.action = buttons ? MouseMsg::Action::Press : MouseMsg::Action::Release;
      mouse.button = firstButton(buttons);
    }
    // Wheel records skip this update, so turning the wheel does not disturb the held buttons that
    // the next press or release is compared with.
    buttonsDown_ = buttons;
  }
  out.push_back(mouse);
}

}  // namespace tui
