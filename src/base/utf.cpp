/*
 * Converts between UTF-8, UTF-16 and code points one character at a time, and tells which code
 * points are white space. Decoding goes through decodeUtf8Character, and the loops around it step
 * on by the length it reports, so that length must never be zero. Encoding to UTF-8 goes through
 * appendUtf8. A policy argument decides whether a lone surrogate is kept or replaced.
 */
#include "base/utf.h"

namespace plyfold {
namespace {

using Status = DecodedCharacter::Status;

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

void appendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // The 20 bits left are split ten and ten: U+1F600 leaves 0xF600, which gives 0xD83D and
    // 0xDE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

}  // namespace

// The text must not be empty, as its first byte is read unchecked. The lead byte sets the length
// and the top bits, and each continuation adds six more: \xe2\x82\xac goes from 0x2 to 0x82 to
// 0x20AC.
DecodedCharacter decodeUtf8Character(std::string_view bytes, LoneSurrogates policy) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {lead, 1, Status::kValid};
  std::size_t length = 0;
  char32_t c = 0;
  // The smallest value that needs this length: \xc0\xaf decodes to 0x2F, below 0x80, and is
  // refused.
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return {};
  }
  for (std::size_t k = 1; k < length; ++k) {
    // Reached only when the bytes present are a lead and continuations. The length of 1 makes a
    // caller step over the lead alone and decode the rest anew.
    if (k >= bytes.size()) return {kReplacementCharacter, 1, Status::kIncomplete};
    const auto next = static_cast<unsigned char>(bytes[k]);
    if (!isContinuation(next)) return {};
    c = (c << 6) | (next & 0x3F);
  }
  // Overlong forms would let "/" hide as two bytes.
  if (c < least || c > 0x10FFFF) return {};
  if (isSurrogate(c) && policy == LoneSurrogates::kReplace) return {};
  return {c, length, Status::kValid};
}

std::u32string decodeUtf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const DecodedCharacter d = decodeUtf8Character(bytes);
    out.push_back(d.codePoint);
    bytes.remove_prefix(d.length);
  }
  return out;
}

void appendUtf8(std::string& out, char32_t c, LoneSurrogates policy) {
  if (c > 0x10FFFF || (isSurrogate(c) && policy == LoneSurrogates::kReplace)) {
    c = kReplacementCharacter;
  }
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encodeUtf8(std::u32string_view codePoints) {
  std::string out;
  out.reserve(codePoints.size());
  for (char32_t c : codePoints) appendUtf8(out, c);
  return out;
}

std::u16string utf8ToUtf16(std::string_view text, LoneSurrogates policy) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedCharacter d = decodeUtf8Character(text, policy);
    appendUtf16(out, d.codePoint);  // a kept surrogate's three-byte form gives the surrogate
    text.remove_prefix(d.length);
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view text, LoneSurrogates policy) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate joins only a low one right after it; any other half goes on alone for the
    // policy to settle. 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
    if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    appendUtf8(out, c, policy);
  }
  return out;
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:  // tab .. carriage return
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range ends before U+200B, the zero width space, which does not count as a space here.
      return c >= 0x2000 && c <= 0x200A;  // en quad .. hair space
  }
}

}  // namespace plyfold
