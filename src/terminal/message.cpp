/*
 * Builds key messages, turns them into text and combines commands. A KeyMsg from either factory
 * can be read back by name(), which labels one key, or by lineTextOf(), which replays a sequence
 * of keys as a typed line. The functions share no state, so a result depends on the arguments
 * alone.
 */
#include "terminal/message.h"

#include <utility>

#include "base/utf.h"

namespace tui {

std::string KeyMsg::name() const {
  std::string result = alt ? "alt+" : "";
  if (kind == Kind::Named) return result + named;
  std::string text = plyfold::encodeUtf8(characters);
  if (paste) return result + "[" + text + "]";
  return result + text;
}

KeyMsg KeyMsg::namedKey(std::string name, bool alt) {
  KeyMsg key;
  key.kind = Kind::Named;
  key.named = std::move(name);
  key.alt = alt;
  return key;
}

KeyMsg KeyMsg::chars(std::u32string characters, bool alt, bool paste) {
  KeyMsg key;
  key.kind = Kind::Characters;
  key.characters = std::move(characters);
  key.alt = alt;
  key.paste = paste;
  return key;
}

namespace {

// Removes the last character of the unfinished line, if it has one.
void eraseLastCharacter(std::string& text) {
  if (text.empty() || text.back() == '\n') return;
  // Continuation bytes have the form 10xxxxxx and go first, then the lead byte below: for "é" (C3
  // A9) the loop drops A9 and the last pop drops C3.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
    text.pop_back();
  }
  if (!text.empty()) text.pop_back();
}

}  // namespace

std::string lineTextOf(const std::vector<KeyMsg>& keys) {
  std::string text;
  for (const KeyMsg& key : keys) {
    if (key.alt) continue;
    if (key.kind == KeyMsg::Kind::Characters) {
      // Checking single bytes cannot damage a longer character, as its UTF-8 bytes are all 0x80 or
      // above.
      for (char c : plyfold::encodeUtf8(key.characters)) text += c == '\r' ? '\n' : c;
    } else if (key.named == "enter" || key.named == "ctrl+j") {
      text += '\n';
    } else if (key.named == "tab") {
      text += '\t';
    } else if (key.named == " ") {
      text += ' ';
    } else if (key.named == "backspace") {
      eraseLastCharacter(text);
    }
  }
  return text;
}

Cmd quit() {
  return [] { return Msg{QuitMsg{}}; };
}

Cmd batch(std::vector<Cmd> commands) {
  std::vector<Cmd> present;
  for (auto& command : commands) {
    if (command) present.push_back(std::move(command));
  }
  if (present.empty()) return {};
  if (present.size() == 1) return std::move(present.front());
  // The lambda is not mutable, so a call copies the list and the command can run again.
  return [present = std::move(present)] { return Msg{BatchMsg{present}}; };
}

}  // namespace tui
