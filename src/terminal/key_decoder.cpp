#include "terminal/key_decoder.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/utf.h"

namespace tui {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kPasteEnd = "\x1b[201~";
// No key or mouse report is anywhere near this long; it only bounds what an
// endless parameter list can make us hold.
constexpr size_t kMaxCsiLength = 256;
// Past this many bytes a reply string ends at a control byte, which is read as a key: replies
// hold none, and a string that never ends must not keep Ctrl+C or Enter from the form. Short of
// it a string holds what it likes, and any longer one (a large clipboard) is dropped whole.
constexpr size_t kMaxStringLength = 1 << 16;
// An 8-bit control (C1) 0x80 + n stands for ESC and the letter 0x40 + n; ST (ESC \) ends
// strings.
constexpr unsigned char kStringTerminator = 0x9C;

// One decoding step at the front of the held bytes.
struct Step {
  size_t length = 0;  // bytes consumed; 0 means more bytes are needed
  std::optional<Msg> msg;
  bool startsPaste = false;
  bool startsSkip = false;    // an over-long CSI: skip up to its final byte
  bool fallback = false;      // an introducer given back as an Alt key (ESC [ -> alt+[)
  bool startsString = false;  // an OSC, DCS, APC, PM or SOS string: dropped up to its end
  // Bytes after a broken UTF-8 lead that belong to it: U+FFFD each, never read as C1 controls.
  size_t brokenTail = 0;
};

constexpr Step kNeedMore{};

// What begins a sequence or a string: ESC and a letter, or the C1 control that stands for
// both (one raw byte, or two in UTF-8). Its body follows at `at + length`.
struct Introducer {
  size_t at = 0;
  size_t length = 2;
  char letter = 0;
  bool c1 = false;
  size_t body() const { return at + length; }
};

Step consume(size_t length) { return Step{length, std::nullopt}; }
Step emit(size_t length, Msg msg) { return Step{length, std::move(msg)}; }

bool isControl(unsigned char b) { return b < 0x20 || b == 0x7F; }
bool isFinalByte(unsigned char b) { return b >= 0x40 && b <= 0x7E; }
bool isDigit(unsigned char b) { return b >= '0' && b <= '9'; }
// ESC ] (OSC), ESC P (DCS), ESC _ (APC), ESC ^ (PM) and ESC X (SOS) start a string that BEL
// or ESC \ ends: the replies a terminal sends to queries of colours, modes and capabilities.
bool startsString(unsigned char b) {
  return b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X';
}
// The strings terminators send as replies. Their introducer alone waits as long as a reply
// does before it is taken for the Alt key: a slow link may pause right after it.
bool startsReply(unsigned char b) { return b == ']' || b == 'P' || b == '_'; }
// The letter of the 7-bit form of a C1 control that begins a sequence or a string; 0 for any
// other code.
char c1Letter(char32_t code) {
  if (code < 0x80 || code > 0x9F) return 0;
  const auto letter = static_cast<unsigned char>(code - 0x40);
  return letter == '[' || letter == 'O' || startsString(letter) ? static_cast<char>(letter) : 0;
}

std::string controlName(unsigned char b) {
  switch (b) {
    case 0:
      return "ctrl+@";
    case 9:
      return "tab";
    case 13:
      return "enter";
    case 27:
      return "esc";
    case 28:
      return "ctrl+\\";
    case 29:
      return "ctrl+]";
    case 30:
      return "ctrl+^";
    case 31:
      return "ctrl+_";
    case 127:
      return "backspace";
    default:
      return std::string("ctrl+") + static_cast<char>('a' + b - 1);
  }
}

Msg controlKey(unsigned char b, bool alt) { return KeyMsg::namedKey(controlName(b), alt); }
Msg charKey(char32_t c, bool alt) { return KeyMsg::chars(std::u32string(1, c), alt); }

// A byte that cannot start or continue a valid character decodes to U+FFFD alone.
constexpr auto Incomplete = plyfold::DecodedCharacter::Status::kIncomplete;
constexpr auto Valid = plyfold::DecodedCharacter::Status::kValid;

struct Modifiers {
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
};

// xterm's modifier parameter: 1 + a bit set of shift 1, alt 2, ctrl 4, meta 8.
Modifiers xtermModifiers(int parameter) {
  int bits = parameter > 1 ? parameter - 1 : 0;
  return {(bits & 1) != 0, (bits & 2) != 0 || (bits & 8) != 0, (bits & 4) != 0};
}

// The name of a key with modifiers, using only the names forms know: arrows,
// home and end take shift/ctrl/ctrl+shift, pgup/pgdown take ctrl; other
// modifiers are dropped. Alt goes into the message's own flag.
Msg modifiedKey(const std::string& base, Modifiers mods) {
  bool full = base == "up" || base == "down" || base == "right" || base == "left" ||
              base == "home" || base == "end";
  bool ctrlOnly = base == "pgup" || base == "pgdown";
  std::string name = base;
  if (full && mods.ctrl && mods.shift) {
    name = "ctrl+shift+" + base;
  } else if ((full || ctrlOnly) && mods.ctrl) {
    name = "ctrl+" + base;
  } else if (full && mods.shift) {
    name = "shift+" + base;
  }
  return KeyMsg::namedKey(std::move(name), mods.alt);
}

// "f1" to "f20".
std::string functionKeyName(int number) {
  static constexpr const char* kNames[] = {"f1",  "f2",  "f3",  "f4",  "f5",  "f6",  "f7",
                                           "f8",  "f9",  "f10", "f11", "f12", "f13", "f14",
                                           "f15", "f16", "f17", "f18", "f19", "f20"};
  return kNames[number - 1];
}

// Keys of the VT220 "ESC [ n ~" form.
std::optional<std::string> tildeKeyName(int code) {
  switch (code) {
    case 1:
    case 7:
      return "home";
    case 2:
      return "insert";
    case 3:
      return "delete";
    case 4:
    case 8:
      return "end";
    case 5:
      return "pgup";
    case 6:
      return "pgdown";
    default:
      break;
  }
  // f1..f20 skip the codes 16, 22, 27 and 30.
  static constexpr int kFunctionCodes[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21,
                                           23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  for (int k = 0; k < 20; ++k) {
    if (kFunctionCodes[k] == code) return functionKeyName(k + 1);
  }
  return std::nullopt;
}

// Keys of the "ESC [ X" and "ESC O X" forms by their final letter.
std::optional<std::string> letterKeyName(char letter) {
  switch (letter) {
    case 'A':
      return "up";
    case 'B':
      return "down";
    case 'C':
      return "right";
    case 'D':
      return "left";
    case 'H':
      return "home";
    case 'F':
      return "end";
    case 'P':
      return "f1";
    case 'Q':
      return "f2";
    case 'R':
      return "f3";
    case 'S':
      return "f4";
    default:
      return std::nullopt;
  }
}

// rxvt's lower-case arrows: a..d are up, down, right, left.
std::string rxvtArrow(char letter) {
  static constexpr const char* kNames[] = {"up", "down", "right", "left"};
  return kNames[letter - 'a'];
}

MouseMsg mouseEvent(int code, int x, int y, bool release) {
  MouseMsg mouse;
  mouse.x = std::max(0, x);
  mouse.y = std::max(0, y);
  mouse.shift = (code & 4) != 0;
  mouse.alt = (code & 8) != 0;
  mouse.ctrl = (code & 16) != 0;
  bool motion = (code & 32) != 0;
  int button = code & ~(4 | 8 | 16 | 32);
  using Button = MouseMsg::Button;
  if (button >= 128) {
    mouse.button = button == 128   ? Button::Backward
                   : button == 129 ? Button::Forward
                                   : Button::Other;
  } else if (button >= 64) {
    static constexpr Button kWheels[] = {Button::WheelUp, Button::WheelDown, Button::WheelLeft,
                                         Button::WheelRight};
    mouse.button = kWheels[button & 3];
  } else {
    static constexpr Button kButtons[] = {Button::Left, Button::Middle, Button::Right,
                                          Button::None};
    mouse.button = kButtons[button & 3];
  }
  if (motion) {
    mouse.action = MouseMsg::Action::Motion;
  } else if (release || (button < 64 && (button & 3) == 3)) {
    // X10 reports every release as button 3, without saying which one.
    mouse.action = MouseMsg::Action::Release;
  } else {
    mouse.action = MouseMsg::Action::Press;
  }
  return mouse;
}

// Splits "1;5" into numbers; an empty parameter is 0. nullopt when anything but
// digits and ';' appears or a number is absurdly long.
std::optional<std::vector<int>> numericParameters(std::string_view text) {
  std::vector<int> numbers{0};
  size_t digits = 0;
  for (char c : text) {
    if (c == ';') {
      numbers.push_back(0);
      digits = 0;
    } else if (isDigit(static_cast<unsigned char>(c)) && ++digits <= 6) {
      numbers.back() = numbers.back() * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
  }
  return numbers;
}

// A complete CSI sequence of `length` bytes: ESC [ parameters intermediates final.
Step interpretCsi(size_t length, std::string_view parameters, std::string_view intermediates,
                  char final) {
  if (!parameters.empty() && parameters.front() == '<') {
    auto numbers = numericParameters(parameters.substr(1));
    if (numbers && numbers->size() == 3 && intermediates.empty() &&
        (final == 'M' || final == 'm')) {
      const auto& n = *numbers;
      return emit(length, mouseEvent(n[0], n[1] - 1, n[2] - 1, final == 'm'));
    }
    return consume(length);
  }
  auto numbers = numericParameters(parameters);
  if (!numbers || !intermediates.empty()) return consume(length);
  const auto& n = *numbers;

  if (final == '~' || final == '$' || final == '^' || final == '@') {
    if (final == '~' && n[0] == 200 && n.size() == 1) {
      Step step = consume(length);
      step.startsPaste = true;
      return step;
    }
    auto name = tildeKeyName(n[0]);
    if (!name) return consume(length);
    Modifiers mods;
    if (final == '~') {
      mods = xtermModifiers(n.size() > 1 ? n[1] : 1);
    } else {
      mods.shift = final == '$' || final == '@';
      mods.ctrl = final == '^' || final == '@';
    }
    return emit(length, modifiedKey(*name, mods));
  }

  // Letter forms carry their modifier second ("1;5A"), or alone in older terminals.
  Modifiers mods = xtermModifiers(n.size() >= 2 ? n[1] : n[0]);
  if (final == 'Z') return emit(length, KeyMsg::namedKey("shift+tab", mods.alt));
  if (final >= 'a' && final <= 'd') {
    mods.shift = true;
    return emit(length, modifiedKey(rxvtArrow(final), mods));
  }
  if (auto name = letterKeyName(final)) return emit(length, modifiedKey(*name, mods));
  return consume(length);  // focus reports, keypad 5 and everything unknown
}

class Parser {
 public:
  Parser(std::string_view bytes, bool flushing) : s_(bytes), flushing_(flushing) {}

  Step at(size_t i) const {
    auto b = static_cast<unsigned char>(s_[i]);
    if (b == kEsc) return escape(i);
    if (isControl(b)) return emit(1, controlKey(b, false));
    if (b < 0x80) return emit(1, charKey(b, false));
    const plyfold::DecodedCharacter c = plyfold::decodeUtf8Character(s_.substr(i));
    if (c.status == Incomplete && !flushing_) return kNeedMore;
    if (std::optional<Introducer> in = c1At(i, c)) return sequence(*in);
    Step step = emit(c.length, charKey(c.codePoint, false));
    if (c.status != Valid) step.brokenTail = brokenTail(i);
    return step;
  }

 private:
  // The continuation bytes right after a lead byte that did not make a character, up to the
  // length the lead announces.
  size_t brokenTail(size_t lead) const {
    const auto b = static_cast<unsigned char>(s_[lead]);
    const size_t announced = b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : 0;
    size_t k = lead + 1;
    while (k < s_.size() && k - lead <= announced && (s_[k] & 0xC0) == 0x80) ++k;
    return k - lead - 1;
  }

  // A C1 control that begins a sequence or a string, raw (a byte that is no part of a UTF-8
  // character, as `c` says) or as the character U+0080..U+009F.
  std::optional<Introducer> c1At(size_t i, const plyfold::DecodedCharacter& c) const {
    const char32_t code = c.status == Valid ? c.codePoint : static_cast<unsigned char>(s_[i]);
    const char letter = c1Letter(code);
    if (letter == 0) return std::nullopt;
    return Introducer{.at = i, .length = c.length, .letter = letter, .c1 = true};
  }

  Step sequence(Introducer in) const {
    if (in.letter == '[') return csi(in);
    if (in.letter == 'O') return ss3(in);
    return stringStart(in);
  }

  // ESC [ or ESC O that cannot be completed: the introducer as an Alt key. A C1 introducer
  // names no key and is dropped. Either way what followed it is read anew.
  Step introducerAsAltKey(Introducer in) const {
    Step step = in.c1 ? consume(in.length) : emit(2, charKey(in.letter, true));
    step.fallback = true;
    return step;
  }
  Step needMoreOrAltKey(Introducer in) const {
    return flushing_ ? introducerAsAltKey(in) : kNeedMore;
  }
  Step needMoreOrEsc() const { return flushing_ ? emit(1, controlKey(27, false)) : kNeedMore; }

  Step escape(size_t i) const {
    if (i + 1 == s_.size()) return needMoreOrEsc();
    auto c = static_cast<unsigned char>(s_[i + 1]);
    const Introducer in{.at = i, .letter = static_cast<char>(c)};
    if (c == '[' || c == 'O' || startsString(c)) return sequence(in);
    if (c == kEsc) return escapeEscape(i);
    if (isControl(c)) return emit(2, controlKey(c, true));
    if (c < 0x80) return emit(2, charKey(c, true));
    const plyfold::DecodedCharacter ch = plyfold::decodeUtf8Character(s_.substr(i + 1));
    if (ch.status == Incomplete) return needMoreOrEsc();
    // ESC and then a C1 introducer: Esc, and the sequence read anew, as after ESC ESC.
    if (c1At(i + 1, ch)) return emit(1, controlKey(27, false));
    Step step = emit(1 + ch.length, charKey(ch.codePoint, true));
    if (ch.status != Valid) step.brokenTail = brokenTail(i + 1);
    return step;
  }

  // ESC ESC [ A is Alt with up; ESC ESC anything else is Esc, then the rest.
  Step escapeEscape(size_t i) const {
    if (i + 2 == s_.size()) return needMoreOrEsc();
    auto d = static_cast<unsigned char>(s_[i + 2]);
    if (d == '[' || d == 'O') {
      Step inner = Parser(s_, false).escape(i + 1);
      if (inner.length == 0) return needMoreOrEsc();
      if (!inner.fallback && inner.msg && std::holds_alternative<KeyMsg>(*inner.msg)) {
        std::get<KeyMsg>(*inner.msg).alt = true;
        inner.length += 1;
        return inner;
      }
    }
    return emit(1, controlKey(27, false));
  }

  // A string introducer alone is the Alt key it also is (Alt with "]", "P", ...) once its
  // time-out passes; anything right behind it makes it a string. A C1 one is no key: the
  // string starts at once.
  Step stringStart(Introducer in) const {
    if (!in.c1 && in.body() == s_.size()) return needMoreOrAltKey(in);
    Step step = consume(in.length);
    step.startsString = true;
    return step;
  }

  Step csi(Introducer in) const {
    const size_t n = s_.size();
    const size_t i = in.at;
    const size_t j = in.body();
    if (j == n) return needMoreOrAltKey(in);
    auto c = static_cast<unsigned char>(s_[j]);
    if (c == '[') {  // Linux console: ESC [ [ A..E are f1..f5
      if (j + 1 == n) return needMoreOrAltKey(in);
      auto d = static_cast<unsigned char>(s_[j + 1]);
      if (d >= 'A' && d <= 'E') {
        return emit(j + 2 - i, KeyMsg::namedKey(functionKeyName(d - 'A' + 1)));
      }
      return consume(j - i + (isControl(d) || d >= 0x80 ? 1 : 2));
    }
    if (c == 'M') {  // X10 mouse: three raw bytes follow
      if (n - j < 4) return needMoreOrAltKey(in);
      auto byte = [&](size_t k) { return static_cast<unsigned char>(s_[j + k]); };
      return emit(j + 4 - i, mouseEvent(byte(1) - 32, byte(2) - 33, byte(3) - 33, false));
    }
    if (isControl(c) || c >= 0x80) return introducerAsAltKey(in);

    size_t k = j;
    const size_t limit = std::min(n, i + kMaxCsiLength);
    while (k < limit && s_[k] >= 0x30 && s_[k] <= 0x3F) ++k;
    const size_t parametersEnd = k;
    std::string_view parameters = s_.substr(j, parametersEnd - j);
    bool rxvtDollar = false;
    while (k < limit && s_[k] >= 0x20 && s_[k] <= 0x2F) {
      // rxvt ends shifted editing keys with '$' where others put '~'.
      if (s_[k] == '$' && k == parametersEnd && !parameters.empty() &&
          std::all_of(parameters.begin(), parameters.end(),
                      [](char p) { return isDigit(static_cast<unsigned char>(p)); })) {
        rxvtDollar = true;
        break;
      }
      ++k;
    }
    if (k == limit) {
      if (k - i >= kMaxCsiLength) {
        Step step = consume(k - i);
        step.startsSkip = true;
        return step;
      }
      return needMoreOrAltKey(in);
    }
    auto f = static_cast<unsigned char>(s_[k]);
    if (!rxvtDollar && !isFinalByte(f)) return consume(k - i);  // broken: f is read anew
    std::string_view intermediates = rxvtDollar ? "" : s_.substr(parametersEnd, k - parametersEnd);
    return interpretCsi(k - i + 1, parameters, intermediates, static_cast<char>(f));
  }

  Step ss3(Introducer in) const {
    const size_t n = s_.size();
    const size_t i = in.at;
    const size_t j = in.body();
    size_t k = j;
    while (k < n && k - j < 3 && isDigit(static_cast<unsigned char>(s_[k]))) ++k;
    if (k == n) return needMoreOrAltKey(in);
    auto f = static_cast<unsigned char>(s_[k]);
    if (isControl(f) || f >= 0x80) return k == j ? introducerAsAltKey(in) : consume(k - i);
    size_t length = k - i + 1;
    int parameter = 1;
    if (k > j) parameter = std::stoi(std::string(s_.substr(j, k - j)));
    Modifiers mods = xtermModifiers(parameter);
    if (f >= 'a' && f <= 'd') {  // rxvt: ctrl with an arrow
      mods.ctrl = true;
      return emit(length, modifiedKey(rxvtArrow(static_cast<char>(f)), mods));
    }
    if (auto name = letterKeyName(static_cast<char>(f)))
      return emit(length, modifiedKey(*name, mods));
    return consume(length);
  }

  std::string_view s_;
  bool flushing_;
};

}  // namespace

std::vector<Msg> KeyDecoder::feed(std::string_view bytes, Instant now) {
  if (!bytes.empty()) lastInput_ = now;
  pending_.append(bytes);
  std::vector<Msg> out;
  decode(out, false);
  return out;
}

std::vector<Msg> KeyDecoder::flush() {
  std::vector<Msg> out;
  decode(out, true);
  // A string cut off by a pause is dropped, an ESC that may have begun its end included: its
  // bytes are a reply, never keys. Held bytes read anew may begin one too (a C1 introducer).
  if (inString_) {
    inString_ = false;
    pending_.clear();
  }
  return out;
}

std::vector<Msg> KeyDecoder::expire(Instant now) {
  std::optional<Instant> due = deadline();
  if (!due || now < *due) return {};
  return inPaste_ ? endPaste() : flush();
}

std::optional<Instant> KeyDecoder::deadline() const {
  if (inPaste_) return lastInput_ + timeouts_.paste;
  if (inString_ || holdsReplyIntroducer()) return lastInput_ + timeouts_.reply;
  if (hasPending()) return lastInput_ + timeouts_.escape;
  return std::nullopt;
}

bool KeyDecoder::holdsReplyIntroducer() const {
  return pending_.size() == 2 && pending_[0] == kEsc &&
         startsReply(static_cast<unsigned char>(pending_[1]));
}

// The bytes held back as a possible start of the end marker were collected by
// the paste too: they are part of it.
std::vector<Msg> KeyDecoder::endPaste() {
  paste_ += pending_;
  pending_.clear();
  inPaste_ = false;
  std::vector<Msg> out;
  if (!paste_.empty()) out.push_back(KeyMsg::chars(plyfold::decodeUtf8(paste_), false, true));
  paste_.clear();
  return out;
}

bool KeyDecoder::hasPending() const { return !inPaste_ && (inString_ || !pending_.empty()); }

void KeyDecoder::decode(std::vector<Msg>& out, bool flushing) {
  const std::string_view s = pending_;
  const size_t n = s.size();
  size_t pos = 0;
  size_t brokenTail = 0;
  while (pos < n) {
    if (brokenTail > 0) {
      out.push_back(charKey(0xFFFD, false));
      --brokenTail;
      ++pos;
      continue;
    }
    if (inPaste_) {
      size_t end = s.find(kPasteEnd, pos);
      if (end == std::string_view::npos) {
        // Keep back a tail that may be the start of the end marker.
        size_t keep = std::min(kPasteEnd.size() - 1, n - pos);
        while (keep > 0 && s.substr(n - keep) != kPasteEnd.substr(0, keep)) --keep;
        paste_.append(s.substr(pos, n - keep - pos));
        pos = n - keep;
        break;
      }
      paste_.append(s.substr(pos, end - pos));
      pos = end + kPasteEnd.size();
      inPaste_ = false;
      if (!paste_.empty()) out.push_back(KeyMsg::chars(plyfold::decodeUtf8(paste_), false, true));
      paste_.clear();
      continue;
    }
    if (inString_) {
      pos = skipString(s, pos);
      if (inString_) break;  // the string goes on, or an ESC waits for the byte after it
      continue;
    }
    if (skippingCsi_) {
      auto b = static_cast<unsigned char>(s[pos]);
      if (b >= 0x20 && b <= 0x3F) {
        ++pos;
        continue;
      }
      skippingCsi_ = false;
      if (isFinalByte(b)) ++pos;
      continue;
    }
    Step step = Parser(s, flushing).at(pos);
    if (step.length == 0) break;
    if (step.msg) out.push_back(std::move(*step.msg));
    inPaste_ = step.startsPaste;
    skippingCsi_ = step.startsSkip;
    inString_ = step.startsString;
    stringLength_ = 0;
    stringCharacter_ = {};
    brokenTail = step.brokenTail;
    pos += step.length;
  }
  pending_.erase(0, pos);
}

// Drops the string's bytes from `pos` up to its end: BEL, ESC \ or ST, or an ESC or C1
// introducer that begins something else (read anew), or past the bound a control byte (read
// anew as a key). Returns where decoding goes on; an ESC at the end of the bytes is kept until
// the next byte tells which it is.
size_t KeyDecoder::skipString(std::string_view s, size_t pos) {
  for (; pos < s.size(); ++pos) {
    ++stringLength_;
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b == kEsc) {
      if (pos + 1 == s.size()) {
        --stringLength_;  // counted again when the next read comes
        return pos;
      }
      inString_ = false;
      return s[pos + 1] == '\\' ? pos + 2 : pos;
    }
    const StringByte kind = stringByte(b);
    if (kind == StringByte::kText) continue;
    inString_ = false;
    return kind == StringByte::kLast ? pos + 1 : pos;
  }
  return pos;
}

// Follows the string's UTF-8 characters, so that a byte of a character (the 9C in U+271C's
// E2 9C 9C) is told from the C1 control of the same value, raw or as C2 9C.
KeyDecoder::StringByte KeyDecoder::stringByte(unsigned char b) {
  if (b == '\a') return StringByte::kLast;
  if (b < 0x80) {
    stringCharacter_.continuations = 0;
    const bool key = stringLength_ > kMaxStringLength && isControl(b);
    return key ? StringByte::kFirstAfter : StringByte::kText;
  }
  if (b >= 0xC0) {
    stringCharacter_ = {.lead = b, .continuations = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3};
    return StringByte::kText;
  }
  if (stringCharacter_.continuations > 0) {
    --stringCharacter_.continuations;
    // After C2 the byte is the code point itself (U+0080..U+00BF); after any other lead it is
    // part of the string's text.
    if (stringCharacter_.lead != 0xC2) return StringByte::kText;
  }
  if (b == kStringTerminator) return StringByte::kLast;
  return c1Letter(b) != 0 ? StringByte::kFirstAfter : StringByte::kText;
}

}  // namespace tui
