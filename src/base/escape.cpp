#include "base/escape.h"

#include <cstdint>

#include "base/utf.h"

namespace plyfold {
namespace {

struct Decoded {
  char32_t codePoint = 0;
  std::size_t length = 0;  // bytes used
  bool valid = false;
};

// An invalid or cut-short byte is escaped alone, by its own value.
Decoded decodeOne(std::string_view text) {
  if (text.empty()) return {};
  const DecodedCharacter d = decodeUtf8Character(text);
  if (d.status == DecodedCharacter::Status::kValid) return {d.codePoint, d.length, true};
  return {static_cast<unsigned char>(text[0]), 1, false};
}

void appendHex(std::string& out, const char* prefix, std::uint32_t value, int digits) {
  static const char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// The short escape of a C0 control that has one, else '\0'.
char shortEscape(char32_t c) {
  switch (c) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    default:
      return '\0';
  }
}

// The characters that draw nothing (Unicode's default-ignorable code points, the format
// characters without a glyph, the line and paragraph separators) but the bidirectional
// controls, by what decides whether a terminal is shown one as an escape.
enum class Unseen : unsigned char {
  kNo,        // drawn, or not one of these
  kAlways,    // escaped wherever it stands
  kJoiner,    // U+200C, U+200D: part or join the characters on either side
  kSelector,  // a variation selector (and Mongolian's): picks the form of the one before
  kTag,       // a tag character: spells a subdivision's flag after U+1F3F4
};

Unseen unseenKind(char32_t c) {
  if (c < 0xAD) return Unseen::kNo;
  if (c == 0x200C || c == 0x200D) return Unseen::kJoiner;
  if ((c >= 0x180B && c <= 0x180F) || (c >= 0xFE00 && c <= 0xFE0F) ||
      (c >= 0xE0100 && c <= 0xE01EF)) {
    return Unseen::kSelector;
  }
  if (c >= 0xE0020 && c <= 0xE007F) return Unseen::kTag;
  // The soft hyphen among them: terminals draw it as a hyphen, so "a<SHY>b" would pass for
  // "a-b". The Arabic, Syriac and Kaithi number signs (U+0600-U+0605 and the like) are format
  // characters with a glyph, and stay.
  const bool always = c == 0x00AD || c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x17B4 ||
                      c == 0x17B5 || c == 0x200B || c == 0x2028 || c == 0x2029 ||
                      (c >= 0x2060 && c <= 0x2065) || (c >= 0x206A && c <= 0x206F) || c == 0x3164 ||
                      c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFFB) ||
                      (c >= 0x13430 && c <= 0x1343F) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
                      (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
  return always ? Unseen::kAlways : Unseen::kNo;
}

// A drawn character beyond ASCII, which a joiner or a selector beside it can change.
bool isDrawnBeyondAscii(char32_t c) {
  return c >= 0xA0 && unseenKind(c) == Unseen::kNo && !isBidiControl(c);
}

// Whether a joiner, selector or tag stays as it is between `before` (the character shown
// before it as itself, else 0) and `after` (the next character, else 0). It stays where it
// changes what is drawn: a joiner between two characters beyond ASCII, as in an emoji
// sequence (a family, a rainbow flag) or a Persian, Arabic or Indic word, which escaped would
// be unreadable; a selector after such a character (an emoji's or an ideograph's form) or in a
// keycap (a digit, # or * before U+FE0F U+20E3); tags after a black flag, which they turn
// into England's or Scotland's. Anywhere else (beside ASCII, at either end of the name, after
// another unseen character) it changes nothing that can be seen, so a name holding it would
// pass for one without it, and it is escaped.
bool keptInPlace(Unseen kind, char32_t before, char32_t after) {
  switch (kind) {
    case Unseen::kJoiner:
      return (isDrawnBeyondAscii(before) || unseenKind(before) == Unseen::kSelector) &&
             isDrawnBeyondAscii(after);
    case Unseen::kSelector:
      return isDrawnBeyondAscii(before) || (after == 0x20E3 && ((before >= '0' && before <= '9') ||
                                                                before == '#' || before == '*'));
    case Unseen::kTag:
      return before == 0x1F3F4 || unseenKind(before) == Unseen::kTag;
    case Unseen::kNo:
    case Unseen::kAlways:
      break;
  }
  return kind == Unseen::kNo;
}

// Whether c, after `before` (as keptInPlace takes it) and before `rest`, is not seen.
bool drawsNothingHere(char32_t c, char32_t before, std::string_view rest) {
  if (isBidiControl(c)) return true;
  const Unseen kind = unseenKind(c);
  if (kind == Unseen::kNo) return false;
  const Decoded next = decodeOne(rest);
  return !keptInPlace(kind, before, next.valid ? next.codePoint : 0);
}

// What gets a backslash of its own besides the controls, and whether the characters that are
// not seen (the bidirectional controls among them) are escaped: the two callers differ only
// there.
struct EscapePolicy {
  char quote = '\0';       // written as \" or \' when not '\0'
  bool backslash = false;  // written as "\\"
  bool unseen = false;     // written as \u202e, \u200b, \U000e0001 and the like
};

// \u and four digits in the Basic Multilingual Plane, \U and eight beyond it.
void appendCodePoint(std::string& out, char32_t c) {
  if (c <= 0xFFFF) {
    appendHex(out, "\\u", c, 4);
  } else {
    appendHex(out, "\\U", c, 8);
  }
}

void appendEscaped(std::string& out, std::string_view text, const EscapePolicy& policy) {
  char32_t shownBefore = 0;  // the last character written as itself, else 0
  while (!text.empty()) {
    const Decoded d = decodeOne(text);
    const char32_t c = d.codePoint;
    const char32_t before = shownBefore;
    shownBefore = 0;
    if (!d.valid) {
      appendHex(out, "\\x", c, 2);
    } else if ((policy.quote != '\0' && c == static_cast<unsigned char>(policy.quote)) ||
               (policy.backslash && c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (const char letter = shortEscape(c); letter != '\0') {
      out += '\\';
      out += letter;
    } else if (c < 0x20 || c == 0x7F) {
      appendHex(out, "\\x", c, 2);
    } else if (c >= 0x80 && c <= 0x9F) {
      appendHex(out, "\\u", c, 4);
    } else if (policy.unseen && drawsNothingHere(c, before, text.substr(d.length))) {
      appendCodePoint(out, c);
    } else {
      out.append(text.substr(0, d.length));
      shownBefore = c;
    }
    text.remove_prefix(d.length);
  }
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view text) { return decodeOne(text).length; }

bool isBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

void appendQuoted(std::string& out, std::string_view text, char quote) {
  appendEscaped(out, text, {.quote = quote, .backslash = true});
}

std::string escapeForTerminal(std::string_view text, Backslash backslash) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, {.backslash = backslash == Backslash::kDoubled, .unseen = true});
  return out;
}

bool hasUnshowableCharacters(std::string_view text) {
  // A kept backslash is the only character written as itself that escapes: anything else
  // changed is a reason.
  return escapeForTerminal(text, Backslash::kKept) != text;
}

}  // namespace plyfold
