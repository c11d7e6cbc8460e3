// Drawing of one text field's line. The whole value is drawn, never scrolled
// and never padded; each piece is rendered on its own so every styled piece
// carries its own start and reset sequences.

#include <algorithm>
#include <string>

#include "base/utf.h"
#include "runtime/textfield.h"

namespace tui {

std::string TextField::view(const Renderer& renderer) const {
  // An unfocused field is always drawn in the cursor's hidden phase.
  const bool cursorVisible = focus_ && cursorShown_;
  std::string line;
  renderer.renderTo(line, promptStyle, prompt);

  // A field without a placeholder draws an empty value like any other value:
  // the cursor cell shows a space.
  const std::u32string placeholderChars = plyfold::decodeUtf8(placeholder);
  if (value_.empty() && !placeholderChars.empty()) {
    // The cursor sits on the placeholder's first character; hidden, that
    // character keeps the placeholder's own style.
    const std::string first = plyfold::encodeUtf8(placeholderChars.substr(0, 1));
    renderer.renderTo(line, cursorVisible ? cursorStyle : placeholderStyle, first);
    renderer.renderTo(line, placeholderStyle.singleLine(),
                      plyfold::encodeUtf8(std::u32string_view(placeholderChars).substr(1)));
    return line;
  }

  const std::size_t pos = std::min(pos_, value_.size());
  const std::u32string_view value = value_;
  renderer.renderTo(line, textStyle.singleLine(), plyfold::encodeUtf8(value.substr(0, pos)));
  // At the end of the value the cursor cell shows a space. Hidden, the cell has
  // no style at all: it does not take the text's colour.
  const std::string cell = pos < value.size() ? plyfold::encodeUtf8(value.substr(pos, 1)) : " ";
  renderer.renderTo(line, cursorVisible ? cursorStyle : Style(), cell);
  if (pos < value.size()) {
    renderer.renderTo(line, textStyle.singleLine(), plyfold::encodeUtf8(value.substr(pos + 1)));
  }
  return line;
}

}  // namespace tui
