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

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// What gets a backslash of its own besides the controls, and whether the bidirectional
// controls are escaped: the two callers differ only there.
struct EscapePolicy {
  char quote = '\0';         // written as \" or \' when not '\0'
  bool backslash = false;    // written as "\\"
  bool bidiControl = false;  // written as \u202e and the like
};

void appendEscaped(std::string& out, std::string_view text, const EscapePolicy& policy) {
  while (!text.empty()) {
    const Decoded d = decodeOne(text);
    const char32_t c = d.codePoint;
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
    } else if (policy.bidiControl && isBidiControl(c)) {
      appendHex(out, "\\u", c, 4);
    } else {
      out.append(text.substr(0, d.length));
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
  appendEscaped(out, text, {.backslash = backslash == Backslash::kDoubled, .bidiControl = true});
  return out;
}

bool hasUnshowableCharacters(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = decodeOne(text);
    if (!d.valid || isControl(d.codePoint) || isBidiControl(d.codePoint)) return true;
    text.remove_prefix(d.length);
  }
  return false;
}

}  // namespace plyfold
