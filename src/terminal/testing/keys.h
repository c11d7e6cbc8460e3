#pragma once

// Keys as the key reader delivers them, written the way tests and key names read.

#include <string>
#include <string_view>
#include <utility>

#include "base/utf.h"
#include "terminal/message.h"

namespace tui::test_support {

// "alt+" for Alt, then one character as characters, anything longer as a named key:
// key("a"), key("alt+ "), key("ctrl+w"), key("alt+backspace"), key("enter").
inline KeyMsg key(std::string_view name) {
  const bool alt = name.size() > 4 && name.starts_with("alt+");
  if (alt) name.remove_prefix(4);
  std::u32string characters = plyfold::decodeUtf8(name);
  if (characters.size() == 1) return KeyMsg::chars(std::move(characters), alt);
  return KeyMsg::namedKey(std::string(name), alt);
}

}  // namespace tui::test_support
