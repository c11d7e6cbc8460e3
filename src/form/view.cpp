#include <string>

#include "base/escape.h"
#include "form/model.h"

namespace plyfold {
namespace {

constexpr const char* kHelp = "cursor: ↑↓ • toggle option: space • submit: enter • quit: esc";

// A state made without initialModel has no shared styles; draw it plainly.
const SharedStyles& plainStyles() {
  static const SharedStyles plain = makeSharedStyles(tui::ColorProfile::NoColor);
  return plain;
}

}  // namespace

std::string model::View() const {
  // The frame is terminal output whatever stdout is (it moves the cursor and erases lines), so
  // the names in an error are always shown escaped: a line feed or an escape sequence in a
  // name would otherwise act on the terminal and break the painter's count of lines and cells.
  if (err) return "Error: " + escapeForTerminal(*err) + "\nPress any key to exit.";
  if (done) return "File concatenation completed successfully!\nPress any key to exit.";

  const SharedStyles& s = styles ? *styles : plainStyles();
  const bool atToggle = currentInput == kFieldCount;
  std::string screen;
  for (int i = 0; i < kFieldCount; ++i) {
    if (i > 0) screen += '\n';
    screen += inputs[i].view(s.renderer);
  }

  screen += "\n\n";
  s.renderer.renderTo(screen, atToggle ? s.focusedStyle : s.blurredStyle,
                      removeSpaces ? "[x] Remove extra spaces" : "[ ] Remove extra spaces");
  screen += "\n";

  screen += "\n";
  screen += atToggle ? s.focusedButton : s.blurredButton;
  screen += "\n\n";

  s.renderer.renderTo(screen, s.helpStyle, kHelp);
  return screen;
}

}  // namespace plyfold
