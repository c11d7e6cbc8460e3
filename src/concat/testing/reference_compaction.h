#pragma once

// The whitespace compaction written the plain way, step by step on whole buffers, with full
// UTF-8 decoding at the trimmed ends. Tests and the benchmark's reference program compare the
// streaming compactor with it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf.h"

namespace plyfold::reference {

constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Decoded {
  char32_t codePoint;  // kInvalid for a byte that starts no valid character
  size_t length;
};

// Decodes the character at the start of s; an invalid byte decodes alone.
inline Decoded decodeFirst(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto continuation = [&](size_t i, unsigned char lo, unsigned char hi) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  if (s.empty()) return {kInvalid, 0};
  const unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  if (c >= 0xC2 && c <= 0xDF) {
    if (continuation(1, 0x80, 0xBF))
      return {static_cast<char32_t>((c & 0x1F) << 6 | (b(1) & 0x3F)), 2};
    return {kInvalid, 1};
  }
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (continuation(1, lo, hi) && continuation(2, 0x80, 0xBF)) {
      return {static_cast<char32_t>((c & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F)), 3};
    }
    return {kInvalid, 1};
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (continuation(1, lo, hi) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF)) {
      return {static_cast<char32_t>((c & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 |
                                    (b(3) & 0x3F)),
              4};
    }
  }
  return {kInvalid, 1};
}

// Decodes the character that ends s: back to the nearest start byte (at most 4 bytes), which
// must decode to exactly the rest of s, else the last byte is invalid alone.
inline Decoded decodeLast(std::string_view s) {
  if (s.empty()) return {kInvalid, 0};
  const size_t end = s.size();
  if (static_cast<unsigned char>(s[end - 1]) < 0x80) {
    return {static_cast<unsigned char>(s[end - 1]), 1};
  }
  const size_t limit = end >= 4 ? end - 4 : 0;
  size_t start = end - 1;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const Decoded d = decodeFirst(s.substr(start));
  if (start + d.length != end) return {kInvalid, 1};
  return d;
}

inline std::string_view trim(std::string_view line) {
  for (Decoded d = decodeFirst(line); !line.empty() && isUnicodeSpace(d.codePoint);
       d = decodeFirst(line)) {
    line.remove_prefix(d.length);
  }
  for (Decoded d = decodeLast(line); !line.empty() && isUnicodeSpace(d.codePoint);
       d = decodeLast(line)) {
    line.remove_suffix(d.length);
  }
  return line;
}

// Step 1 deletes tabs, step 2 folds runs of LF FF CR SPACE into one space, step 3 trims every
// line and joins the lines with LF again.
inline std::string removeTabsAndSpaces(std::string_view content) {
  std::string withoutTabs;
  for (char c : content) {
    if (c != '\t') withoutTabs.push_back(c);
  }
  std::string folded;
  bool inRun = false;
  for (char c : withoutTabs) {
    const bool runCharacter = c == '\n' || c == '\f' || c == '\r' || c == ' ';
    if (runCharacter && inRun) continue;
    folded.push_back(runCharacter ? ' ' : c);
    inRun = runCharacter;
  }
  std::string result;
  size_t lineStart = 0;
  for (;;) {
    const size_t lineEnd = folded.find('\n', lineStart);
    result += trim(std::string_view(folded).substr(lineStart, lineEnd - lineStart));
    if (lineEnd == std::string::npos) break;
    result.push_back('\n');
    lineStart = lineEnd + 1;
  }
  return result;
}

}  // namespace plyfold::reference
