#pragma once

// UTF-8, UTF-16 and code points, for everything that turns bytes into text: the key decoder,
// the text field, the painter, file names, the command line, the clipboard and the console.
// Pure and portable, so they are tested on every system.
//
// Callers differ in one rule, which they give as a parameter: text to show or to edit
// replaces what is not valid with U+FFFD; Windows file names, which may hold a surrogate
// without its partner, keep it (written in the three-byte form of its own value: not valid
// UTF-8, but it survives the way back, where U+FFFD would name another file).

#include <cstddef>
#include <string>
#include <string_view>

namespace plyfold {

enum class LoneSurrogates {
  kReplace,  // a surrogate without its partner, or its three-byte form, becomes U+FFFD
  kKeep,     // it is kept, for names that go back to the system
};

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct DecodedCharacter {
  enum class Status { kValid, kInvalid, kIncomplete };
  char32_t codePoint = kReplacementCharacter;  // U+FFFD unless valid
  std::size_t length = 1;                      // bytes used; 1 unless valid
  Status status = Status::kInvalid;
};

// The character at the start of `bytes` (which is not empty). A byte that cannot start or
// continue a valid sequence is invalid alone, so decoding never loses the position of what
// follows; a valid start cut short by the end of `bytes` is incomplete.
DecodedCharacter decodeUtf8Character(std::string_view bytes,
                                     LoneSurrogates policy = LoneSurrogates::kReplace);

// UTF-8 to code points; every invalid or cut-short byte becomes one U+FFFD.
std::u32string decodeUtf8(std::string_view bytes);
// Code points to UTF-8.
void appendUtf8(std::string& out, char32_t codePoint,
                LoneSurrogates policy = LoneSurrogates::kReplace);
std::string encodeUtf8(std::u32string_view codePoints);

// UTF-8 to UTF-16; every byte that is not part of a valid character becomes one U+FFFD.
std::u16string utf8ToUtf16(std::string_view text, LoneSurrogates policy);
// UTF-16 to UTF-8.
std::string utf16ToUtf8(std::u16string_view text, LoneSurrogates policy);

// Characters with Unicode's White_Space property.
bool isUnicodeSpace(char32_t c);

}  // namespace plyfold
