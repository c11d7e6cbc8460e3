// Types keys into this console for the program it starts: puts one key-down record per
// character of its first argument into the console's input, each with a repeat count of 0 (as
// some remote-shell servers send them), then one "esc" with a repeat count of 1, and starts the
// command line that follows as a child in the same console, waits for it and ends with its exit
// status. In the first argument "\t" stands for tab and "\r" for enter, "\a" for AltGr+Q
// typing "@" and "\b" for AltGr on virtual key 219 typing a backslash (a German keyboard's
// keys), and "\w" for a window-buffer-size record of 30 columns and 9001 rows (the console's
// report after a resize, which carries the buffer's size); it holds no blanks.

#include <vector>

#include "child_process.h"

namespace {

using child_process::skipArguments;

INPUT_RECORD keyDown(wchar_t character, WORD virtualKey, WORD repeatCount, DWORD state = 0) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = TRUE;
  record.Event.KeyEvent.wRepeatCount = repeatCount;
  record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  record.Event.KeyEvent.dwControlKeyState = state;
  return record;
}

INPUT_RECORD bufferSize(SHORT columns, SHORT rows) {
  INPUT_RECORD record{};
  record.EventType = WINDOW_BUFFER_SIZE_EVENT;
  record.Event.WindowBufferSizeEvent.dwSize = COORD{columns, rows};
  return record;
}

// The system reports AltGr as the left Ctrl and the right Alt key together.
constexpr DWORD kAltGr = LEFT_CTRL_PRESSED | RIGHT_ALT_PRESSED;

}  // namespace

int main() {
  const wchar_t* keys = skipArguments(GetCommandLineW(), 1);
  const wchar_t* rest = skipArguments(keys, 1);

  std::vector<INPUT_RECORD> records;
  for (const wchar_t* key = keys; key < rest && *key != L' ' && *key != L'\t'; ++key) {
    wchar_t c = *key;
    WORD virtualKey = 0;
    if (c == L'\\' && key[1] == L'w') {
      ++key;
      records.push_back(bufferSize(30, 9001));
      continue;
    }
    if (c == L'\\' && (key[1] == L'a' || key[1] == L'b')) {
      const bool at = *++key == L'a';
      records.push_back(keyDown(at ? L'@' : L'\\', at ? 'Q' : 219, 0, kAltGr));
      continue;
    }
    if (c == L'\\' && (key[1] == L't' || key[1] == L'r')) {
      c = *++key == L't' ? L'\t' : L'\r';
      virtualKey = c == L'\t' ? VK_TAB : VK_RETURN;
    } else if (c >= L'a' && c <= L'z') {
      virtualKey = static_cast<WORD>(c - L'a' + 'A');
    } else if (c == L'.') {
      virtualKey = VK_OEM_PERIOD;
    }
    records.push_back(keyDown(c, virtualKey, 0));
  }
  records.push_back(keyDown(L'\x1b', VK_ESCAPE, 1));
  DWORD written = 0;
  if (!WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), records.data(),
                          static_cast<DWORD>(records.size()), &written) ||
      written != records.size()) {
    return 123;
  }

  PROCESS_INFORMATION child;
  if (const int failed = child_process::start(rest, child)) return failed;
  return static_cast<int>(child_process::waitForExit(child, 122));
}
