#include "runtime/textfield.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "base/utf.h"
#include "runtime/blink.h"

namespace tui {

namespace {

// Makes typed or pasted text fit on one line: line breaks and tabs become one
// space each (so CR LF gives two), other control characters and U+FFFD (what
// undecodable input turns into) are dropped.
std::u32string cleanForInsertion(std::u32string_view text) {
  std::u32string cleaned;
  cleaned.reserve(text.size());
  for (char32_t c : text) {
    if (c == U'\r' || c == U'\n' || c == U'\t') {
      cleaned.push_back(U' ');
    } else if (c == 0xFFFD || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
      continue;
    } else {
      cleaned.push_back(c);
    }
  }
  return cleaned;
}

enum class Action {
  DeleteWordBackward,
  DeleteCharacterBackward,
  WordBackward,
  CharacterBackward,
  WordForward,
  CharacterForward,
  LineStart,
  DeleteCharacterForward,
  LineEnd,
  DeleteAfterCursor,
  DeleteBeforeCursor,
  Paste,
  DeleteWordForward,
  NextSuggestion,
  PreviousSuggestion,
};

struct Binding {
  Action action;
  std::array<std::string_view, 3> keys;  // unused slots are empty
};

// Tried in this order; the first binding that names the key acts. "down" and
// "up" never reach a field inside the form, but the bindings keep them.
constexpr std::array<Binding, 15> kBindings{{
    {Action::DeleteWordBackward, {"alt+backspace", "ctrl+w"}},
    {Action::DeleteCharacterBackward, {"backspace", "ctrl+h"}},
    {Action::WordBackward, {"alt+left", "ctrl+left", "alt+b"}},
    {Action::CharacterBackward, {"left", "ctrl+b"}},
    {Action::WordForward, {"alt+right", "ctrl+right", "alt+f"}},
    {Action::CharacterForward, {"right", "ctrl+f"}},
    {Action::LineStart, {"home", "ctrl+a"}},
    {Action::DeleteCharacterForward, {"delete", "ctrl+d"}},
    {Action::LineEnd, {"end", "ctrl+e"}},
    {Action::DeleteAfterCursor, {"ctrl+k"}},
    {Action::DeleteBeforeCursor, {"ctrl+u"}},
    {Action::Paste, {"ctrl+v"}},
    {Action::DeleteWordForward, {"alt+delete", "alt+d"}},
    {Action::NextSuggestion, {"down", "ctrl+n"}},
    {Action::PreviousSuggestion, {"up", "ctrl+p"}},
}};

const Binding* findBinding(std::string_view keyName) {
  for (const Binding& binding : kBindings) {
    for (std::string_view key : binding.keys) {
      if (!key.empty() && key == keyName) return &binding;
    }
  }
  return nullptr;
}

Cmd pasteCommand(ClipboardReader reader) {
  return [reader = std::move(reader)]() -> Msg {
    if (!reader) return PasteMsg{"", "no clipboard reader"};
    return reader();
  };
}

}  // namespace

TextField::TextField() = default;

std::string TextField::value() const { return plyfold::encodeUtf8(value_); }

// Replaces the value with the cleaned text, cut to the length limit, and puts
// the cursor at its end, so a value set from outside obeys the editing rules.
void TextField::setValue(std::string_view utf8) {
  value_.clear();
  pos_ = 0;
  insert(plyfold::decodeUtf8(utf8));
}

void TextField::setPosition(std::size_t pos) { pos_ = std::min(pos, value_.size()); }

Cmd TextField::focus() {
  focus_ = true;
  cursorFocus_ = true;
  cursorShown_ = true;
  return startBlinkPeriod();
}

// The pending period is left running: its tick no longer matters because an
// unfocused field ignores it, and the next focus starts a newer period anyway.
void TextField::blur() {
  focus_ = false;
  cursorFocus_ = false;
  cursorShown_ = false;
}

Cmd TextField::initialBlink() {
  return [] { return Msg{InitialBlinkMsg{}}; };
}

Cmd TextField::startBlinkPeriod() {
  if (pending_) pending_->cancel();
  pending_ = std::make_shared<BlinkPeriod>();
  ++blinkTag_;
  return blinkCommand(pending_, blinkTag_, blinkTimer);
}

std::pair<TextField, Cmd> TextField::update(const Msg& msg) const {
  if (!focus_) return {*this, Cmd{}};

  TextField next = *this;
  const std::size_t oldPos = pos_;
  Cmd messageCmd;

  if (const auto* key = std::get_if<KeyMsg>(&msg)) {
    if (Cmd paste = next.handleKey(*key)) return {std::move(next), std::move(paste)};
  } else if (const auto* paste = std::get_if<PasteMsg>(&msg)) {
    if (paste->error) {
      next.lastError_ = paste->error;
    } else {
      next.insert(plyfold::decodeUtf8(paste->text));
    }
  } else if (std::holds_alternative<InitialBlinkMsg>(msg)) {
    if (next.cursorFocus_) messageCmd = next.startBlinkPeriod();
  } else if (const auto* tick = std::get_if<BlinkMsg>(&msg)) {
    if (next.cursorFocus_ && tick->tag == next.blinkTag_) {
      next.cursorShown_ = !next.cursorShown_;
      messageCmd = next.startBlinkPeriod();
    }
  }

  Cmd moveCmd;
  if (next.pos_ != oldPos) {
    next.cursorShown_ = true;
    moveCmd = next.startBlinkPeriod();
  }
  return {std::move(next), batch({std::move(messageCmd), std::move(moveCmd)})};
}

Cmd TextField::handleKey(const KeyMsg& key) {
  const Binding* binding = findBinding(key.name());
  if (!binding) {
    // Named keys carry no characters; a key pressed with Alt inserts its
    // characters all the same.
    if (key.kind == KeyMsg::Kind::Characters) insert(key.characters);
    return {};
  }
  switch (binding->action) {
    case Action::DeleteWordBackward:
      deleteWordBackward();
      break;
    case Action::DeleteCharacterBackward:
      if (!value_.empty() && pos_ > 0) {
        value_.erase(pos_ - 1, 1);
        --pos_;
      }
      break;
    case Action::WordBackward:
      wordBackward();
      break;
    case Action::CharacterBackward:
      if (pos_ > 0) --pos_;
      break;
    case Action::WordForward:
      wordForward();
      break;
    case Action::CharacterForward:
      if (pos_ < value_.size()) ++pos_;
      break;
    case Action::LineStart:
      pos_ = 0;
      break;
    case Action::DeleteCharacterForward:
      if (pos_ < value_.size()) value_.erase(pos_, 1);
      break;
    case Action::LineEnd:
      pos_ = value_.size();
      break;
    case Action::DeleteAfterCursor:
      value_.erase(pos_);
      break;
    case Action::DeleteBeforeCursor:
      value_.erase(0, pos_);
      pos_ = 0;
      break;
    case Action::Paste:
      return pasteCommand(clipboard);
    case Action::DeleteWordForward:
      deleteWordForward();
      break;
    case Action::NextSuggestion:
    case Action::PreviousSuggestion:
      break;  // completion suggestions are off
  }
  return {};
}

void TextField::insert(std::u32string_view text) {
  std::u32string cleaned = cleanForInsertion(text);
  if (charLimit > 0) {
    const auto length = static_cast<long long>(value_.size());
    const long long room = charLimit - length;
    if (room <= 0) return;
    if (cleaned.size() > static_cast<std::size_t>(room)) {
      cleaned.resize(static_cast<std::size_t>(room));
    }
  }
  value_.insert(pos_, cleaned);
  pos_ += cleaned.size();
}

void TextField::wordBackward() {
  if (pos_ == 0 || value_.empty()) return;
  std::size_t i = pos_;
  while (i > 0 && plyfold::isUnicodeSpace(value_[i - 1])) --i;
  while (i > 0 && !plyfold::isUnicodeSpace(value_[i - 1])) --i;
  pos_ = i;
}

void TextField::wordForward() {
  if (pos_ >= value_.size() || value_.empty()) return;
  std::size_t i = pos_;
  while (i < value_.size() && plyfold::isUnicodeSpace(value_[i])) ++i;
  while (i < value_.size() && !plyfold::isUnicodeSpace(value_[i])) ++i;
  pos_ = i;
}

// Removes the word before the cursor and the white space between it and the
// cursor. The last scan never looks at the first character, so a word that
// starts at the second character takes the first one with it (" ab" → "").
void TextField::deleteWordBackward() {
  if (pos_ == 0 || value_.empty()) return;
  const std::size_t end = pos_;
  std::size_t i = pos_ - 1;
  while (i > 0 && plyfold::isUnicodeSpace(value_[i])) --i;
  while (i > 0) {
    if (plyfold::isUnicodeSpace(value_[i])) {
      ++i;
      break;
    }
    --i;
  }
  value_.erase(i, end - i);
  pos_ = i;
}

// Removes the character at the cursor and, unless that was the last one, the
// white space after it and the word that follows; the cursor stays.
void TextField::deleteWordForward() {
  if (pos_ >= value_.size() || value_.empty()) return;
  std::size_t i = pos_ + 1;
  if (i < value_.size()) {
    while (i < value_.size() && plyfold::isUnicodeSpace(value_[i])) ++i;
    while (i < value_.size() && !plyfold::isUnicodeSpace(value_[i])) ++i;
  }
  value_.erase(pos_, i - pos_);
}

}  // namespace tui
