#include "base/escape.h"

#include <gtest/gtest.h>

namespace plyfold {
namespace {

// Names as a walked tree may hand them over, and how a terminal is shown them: one line of
// plain text in which every control character and every byte that is not UTF-8 is visible.
TEST(EscapeControlCharacters, ShowsControlsAndBadBytesAsEscapes) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {R"(src\a.txt)", R"(src\a.txt)"},  // the Windows separator stays single
      {"a\x1b]0;PWNED\a\x1b[31mred.txt", R"(a\x1b]0;PWNED\a\x1b[31mred.txt)"},
      {"cr\rlf\ntab\t.txt", R"(cr\rlf\ntab\t.txt)"},
      {"\b\f\v", R"(\b\f\v)"},
      {std::string("nul\0del\x7f", 8), R"(nul\x00del\x7f)"},
      {"\x01\x1f", R"(\x01\x1f)"},
      {"c1\xc2\x85\xc2\x9b", R"(c1\u0085\u009b)"},  // NEL and the one-byte CSI
      {"\xc2\xa0", "\xc2\xa0"},                     // U+00A0, just past C1, is text
      {"bad\xff\xfe", R"(bad\xff\xfe)"},
      {"cut\xe2\x82", R"(cut\xe2\x82)"},
      {"\xc0\xaf", R"(\xc0\xaf)"},          // overlong "/"
      {"\xed\xa0\x80", R"(\xed\xa0\x80)"},  // a surrogate
      {"\x9b"
       "2J",
       R"(\x9b2J)"},  // a lone C1 byte is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControlCharacters(c.name), c.shown) << c.shown;
}

TEST(Utf8SequenceLength, CountsOneValidSequenceOrOneBadByte) {
  const struct {
    std::string text;
    std::size_t length;
  } cases[] = {
      {"", 0},
      {"ab", 1},
      {"\xc3\xa9x", 2},
      {"\xe2\x82\xac", 3},
      {"\xf0\x9f\x98\x80", 4},
      {"\xff\xfe", 1},
      {"\xe2\x82", 1},
      {"\xc3x", 1},
      {"\xf4\x90\x80\x80", 1},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf8SequenceLength(c.text), c.length) << c.text;
}

}  // namespace
}  // namespace plyfold
