/*
 * Spells keys as text and builds commands: the two factories set the kind that name() branches on,
 * and a command is a callable that yields a Msg when run.
 */
#include "tui/message.h"

#include <utility>

#include "tui/utf8.h"

namespace tui {

std::string KeyMsg::name() const {
  std::string result = alt ? "alt+" : "";
  if (kind == Kind::Named) return result + named;
  std::string text = encodeUtf8(characters);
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

Cmd quit() {
  return [] { return Msg{QuitMsg{}}; };
}

Cmd batch(std::vector<Cmd> commands) {
  std::vector<Cmd> present;
  for (auto& command : commands) {
    if (command) present.push_back(std::move(command));
  }
  // Empty commands are gone by now: {empty, a} gives back a itself without a BatchMsg, and nothing
  // left gives an empty Cmd.
  if (present.empty()) return {};
  if (present.size() == 1) return std::move(present.front());
  return [present = std::move(present)] { return Msg{BatchMsg{present}}; };
}

}  // namespace tui
