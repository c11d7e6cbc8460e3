#pragma once

// Windows console input records as plain structs, and their translation into key,
// mouse and window size messages. Pure and portable, so it is tested everywhere;
// the Windows console layer copies each INPUT_RECORD into a ConsoleRecord.
//
// Key-down records (key-up records are dropped, and so is Shift pressed alone; a
// repeat count of n gives n equal messages, a count of 0 one message; alt = either
// Alt flag):
//   Backspace (8) "backspace"      Tab (9) "tab", with Shift "shift+tab"
//   Enter (13) "enter"             Esc (27) "esc"
//   Space (32) the record's character
//   Page Up (33) "pgup"            Page Down (34) "pgdown"        Delete (46) "delete"
//   Up (38), Down (40), Right (39), Left (37), Home (36), End (35): the plain name,
//     or with Ctrl "ctrl+", Shift "shift+", both "ctrl+shift+" in front
//   any other key, Ctrl not held: the record's character (NUL when it has none)
//   any other key, Ctrl held, by the record's character: 1..26 "ctrl+a".."ctrl+z"
//     (9 "tab", 13 "enter"), 27 "ctrl+]", 28 "ctrl+\", 31 "ctrl+_", 64 "ctrl+@";
//     any other character "esc" when the key is virtual-key 219, else the character.
// AltGr: Windows reports AltGr as Left Ctrl plus Right Alt. A record with both of
// those flags whose character is printable is a character typed through AltGr
// (for example '@' or '\' on a German layout): it gives that character, without
// Ctrl or Alt, so those characters can be typed and '\' does not end the form.
// Surrogate pairs split over two records are joined into one code point; an
// unpaired surrogate gives U+FFFD.
//
// Mouse records give MouseMsg (wheel by the sign of the wheel delta; a release
// names the button that went up). A resize record gives a WindowSizeMsg with the
// window's columns and rows. Focus and menu records are dropped.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "terminal/message.h"

namespace tui {

// dwControlKeyState bits.
inline constexpr std::uint32_t kRightAltPressed = 0x0001;
inline constexpr std::uint32_t kLeftAltPressed = 0x0002;
inline constexpr std::uint32_t kRightCtrlPressed = 0x0004;
inline constexpr std::uint32_t kLeftCtrlPressed = 0x0008;
inline constexpr std::uint32_t kShiftPressed = 0x0010;

// MOUSE_EVENT_RECORD's dwButtonState bits (the high word is the wheel delta) and
// dwEventFlags.
inline constexpr std::uint32_t kLeftButton = 0x0001;
inline constexpr std::uint32_t kRightButton = 0x0002;
inline constexpr std::uint32_t kMiddleButton = 0x0004;
inline constexpr std::uint32_t kFourthButton = 0x0008;
inline constexpr std::uint32_t kFifthButton = 0x0010;
inline constexpr std::uint32_t kMouseMoved = 0x0001;
inline constexpr std::uint32_t kDoubleClick = 0x0002;
inline constexpr std::uint32_t kMouseWheeled = 0x0004;
inline constexpr std::uint32_t kMouseHWheeled = 0x0008;

struct ConsoleKeyRecord {
  bool keyDown = true;
  std::uint16_t repeatCount = 1;
  std::uint16_t virtualKeyCode = 0;
  char16_t unicodeChar = 0;
  std::uint32_t controlKeyState = 0;
};

struct ConsoleMouseRecord {
  int x = 0;  // zero-based cell column
  int y = 0;  // zero-based cell row
  std::uint32_t buttonState = 0;
  std::uint32_t controlKeyState = 0;
  std::uint32_t eventFlags = 0;
};

// A window-buffer-size event. Its own size is the buffer's, which may be far taller or wider
// than the window (a buffer of 9001 rows is common): the console layer fills in the window's
// visible columns and rows, read when the event came, since the form paints into the window.
struct ConsoleResizeRecord {
  int columns = 0;
  int rows = 0;
};

struct ConsoleFocusRecord {
  bool setFocus = false;
};

struct ConsoleMenuRecord {
  unsigned commandId = 0;
};

using ConsoleRecord = std::variant<ConsoleKeyRecord, ConsoleMouseRecord, ConsoleResizeRecord,
                                   ConsoleFocusRecord, ConsoleMenuRecord>;

// Translates records in the order read. Keeps what spans records: the first half
// of a surrogate pair and the mouse buttons held down.
class ConsoleRecordDecoder {
 public:
  std::vector<Msg> decode(std::span<const ConsoleRecord> records);
  std::vector<Msg> decode(const ConsoleRecord& record);

 private:
  void decodeKey(const ConsoleKeyRecord& key, std::vector<Msg>& out);
  // The code point of a character typed, joining the two halves of a surrogate pair; none
  // while the second half is awaited. A half without its partner becomes U+FFFD.
  std::optional<char32_t> joinSurrogates(char16_t unit, std::vector<Msg>& out);
  void decodeMouse(const ConsoleMouseRecord& record, std::vector<Msg>& out);

  std::optional<char16_t> highSurrogate_;
  std::uint32_t buttonsDown_ = 0;
};

}  // namespace tui
