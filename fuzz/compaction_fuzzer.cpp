// Fuzzes the whitespace compaction: the whole-buffer function and the streaming compactor, fed
// in pieces on every scanning method the processor has, must give exactly what the three steps
// give when done the plain way below. The first input byte chooses the piece sizes; the rest
// is the content.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "concat/compact.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "compaction check failed: %s\n", what);
    std::abort();
  }
}

// One character of a text read as UTF-8: its code point, or kInvalid for a byte that starts
// no valid sequence (which then stands alone).
constexpr char32_t kInvalid = 0xFFFFFFFF;
struct Character {
  char32_t codePoint;
  size_t start;
  size_t length;
};

// Reads the text from the front into characters, by the UTF-8 table: shortest forms only, no
// surrogates, nothing above U+10FFFF.
std::vector<Character> decode(std::string_view text) {
  std::vector<Character> characters;
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
      length = 1;
      value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      value = lead & 0x1F;
      smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      value = lead & 0x0F;
      smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      value = lead & 0x07;
      smallest = 0x10000;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) valid = false;
      value = value << 6 | (byte(i + k) & 0x3F);
    }
    valid =
        valid && value >= smallest && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
    if (!valid) {
      characters.push_back({kInvalid, i, 1});
      ++i;
    } else {
      characters.push_back({value, i, length});
      i += length;
    }
  }
  return characters;
}

bool isTrimCharacter(char32_t c) {
  static const char32_t kSet[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                  0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                  0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                  0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t member : kSet) {
    if (c == member) return true;
  }
  return false;
}

std::string_view trim(std::string_view line) {
  const std::vector<Character> characters = decode(line);
  size_t first = 0;
  size_t last = characters.size();
  while (first < last && isTrimCharacter(characters[first].codePoint)) ++first;
  while (last > first && isTrimCharacter(characters[last - 1].codePoint)) --last;
  if (first == last) return {};
  const size_t begin = characters[first].start;
  const size_t end = characters[last - 1].start + characters[last - 1].length;
  return line.substr(begin, end - begin);
}

// Step 1: delete tabs. Step 2: every run of TAB LF FF CR SPACE becomes one space. Step 3: split
// at LF, trim each line, join with LF.
std::string plainCompaction(std::string_view content) {
  std::string step1;
  for (char c : content) {
    if (c != '\t') step1 += c;
  }
  std::string step2;
  for (size_t i = 0; i < step1.size();) {
    const auto isRun = [](char c) {
      return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
    };
    if (!isRun(step1[i])) {
      step2 += step1[i++];
      continue;
    }
    while (i < step1.size() && isRun(step1[i])) ++i;
    step2 += ' ';
  }
  std::string step3;
  size_t lineStart = 0;
  while (true) {
    const size_t lineEnd = step2.find('\n', lineStart);
    step3 += trim(std::string_view(step2).substr(
        lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart));
    if (lineEnd == std::string::npos) break;
    step3 += '\n';
    lineStart = lineEnd + 1;
  }
  return step3;
}

using ScanMethod = plyfold::WhitespaceCompactor::ScanMethod;

// Streams content through the compactor: a first piece of `first` bytes, then pieces of sizes
// 1, 2, ..., longest, 1, 2, ...
std::string streamed(std::string_view content, size_t first, size_t longest, ScanMethod method) {
  plyfold::WhitespaceCompactor compactor(method);
  std::string out;
  size_t from = 0;
  size_t piece = first;
  while (from < content.size()) {
    const size_t size = std::min(piece, content.size() - from);
    const size_t at = out.size();
    out.resize(at + size + plyfold::WhitespaceCompactor::kOutputSlack);
    out.resize(at + compactor.feed(content.data() + from, size, out.data() + at));
    from += size;
    piece = piece >= longest ? 1 : piece + 1;
  }
  const size_t at = out.size();
  out.resize(at + plyfold::WhitespaceCompactor::kOutputSlack);
  out.resize(at + compactor.finish(out.data() + at));
  check(compactor.trailingLength() <= out.size(), "the trailing count fits in the output");
  out.resize(out.size() - compactor.trailingLength());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t longest = 1 + data[0] % 97;
  const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string expected = plainCompaction(content);
  check(expected.find('\n') == std::string::npos, "the result is one line");
  check(trim(expected) == expected, "the result has no white space at its ends");

  check(plyfold::removeTabsAndSpaces(content) == expected, "whole buffer");
  for (ScanMethod method :
       {ScanMethod::kBytes, ScanMethod::kAvx2Blocks, ScanMethod::kAvx512Blocks}) {
    if (!plyfold::WhitespaceCompactor::supports(method)) continue;
    check(streamed(content, content.size(), 1, method) == expected, "streamed in one piece");
    check(streamed(content, 1, longest, method) == expected, "streamed in pieces");
  }
  return 0;
}
