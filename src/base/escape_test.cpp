#include "base/escape.h"

#include <gtest/gtest.h>

namespace plyfold {
namespace {

// Names as a walked tree may hand them over, and how a terminal is shown them: one line of
// plain text, in the order written, in which every control character, every character that
// reorders the line and every byte that is not UTF-8 is visible.
TEST(EscapeForTerminal, ShowsControlsReorderingAndBadBytesAsEscapes) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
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
      // Every bidirectional control, and the characters on either side of each range.
      {"txt.\xe2\x80\xae"
       "exe",
       R"(txt.\u202eexe)"},  // U+202E turns "exe.txt" around
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", R"(\u202a\u202b\u202c\u202d)"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", R"(\u2066\u2067\u2068\u2069)"},
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", R"(\u200e\u200f\u061c)"},
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x80\x8d\xe2\x80\x90\xd8\x9b",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x80\x8d\xe2\x80\x90\xd8\x9b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeForTerminal(c.name, Backslash::kDoubled), c.shown) << c.shown;
    EXPECT_EQ(escapeForTerminal(c.name, Backslash::kKept), c.shown) << c.shown;
  }
}

// A name that holds the four characters \x1b and one that holds a real ESC must not look
// alike where a name can hold both; Windows keeps its separator, and its names hold no ESC.
TEST(EscapeForTerminal, BackslashIsDoubledUnlessKept) {
  const struct {
    std::string name;
    std::string doubled;
    std::string kept;
  } cases[] = {
      {R"(a\x1b.txt)", R"(a\\x1b.txt)", R"(a\x1b.txt)"},
      {"a\x1b.txt", R"(a\x1b.txt)", R"(a\x1b.txt)"},
      {R"(src\sub\a.txt)", R"(src\\sub\\a.txt)", R"(src\sub\a.txt)"},
      {R"(\)", R"(\\)", R"(\)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeForTerminal(c.name, Backslash::kDoubled), c.doubled) << c.name;
    EXPECT_EQ(escapeForTerminal(c.name, Backslash::kKept), c.kept) << c.name;
  }
}

// The flag parser's quoting keeps its own rules: the quote and the backslash escaped, the
// controls too, and a bidirectional control left to the terminal's escaping.
TEST(AppendQuoted, EscapesQuoteBackslashAndControls) {
  std::string out;
  appendQuoted(out, "a\"b\\c'\x1b\xe2\x80\xae", '"');
  EXPECT_EQ(out, "a\\\"b\\\\c'\\x1b\xe2\x80\xae");
  out.clear();
  appendQuoted(out, "'\"", '\'');
  EXPECT_EQ(out, R"(\'")");
}

TEST(HasUnshowableCharacters, FindsWhatTheTerminalWouldEscapeBesidesBackslash) {
  EXPECT_FALSE(hasUnshowableCharacters(""));
  EXPECT_FALSE(hasUnshowableCharacters(".txt"));
  EXPECT_FALSE(hasUnshowableCharacters(R"(.a\b $(x) `y`;|&'"*?[~)"));
  EXPECT_FALSE(hasUnshowableCharacters(".caf\xc3\xa9"));
  EXPECT_TRUE(hasUnshowableCharacters(".a\tb"));
  EXPECT_TRUE(hasUnshowableCharacters(".a\nb"));
  EXPECT_TRUE(hasUnshowableCharacters(".a\x7f"));
  EXPECT_TRUE(hasUnshowableCharacters(".a\xc2\x85"));
  EXPECT_TRUE(hasUnshowableCharacters(".a\xff"));
  EXPECT_TRUE(hasUnshowableCharacters(".a\xe2\x81\xa6"));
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
