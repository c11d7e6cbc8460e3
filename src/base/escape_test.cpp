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
      // Their neighbours: U+202F, U+2010 and U+061B are drawn; U+2029, U+2065, U+206A and
      // U+200D (here beside no character it could join) draw nothing, and are escaped as such.
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x80\x8d\xe2\x80\x90\xd8\x9b",
       "\\u2029\xe2\x80\xaf\\u2065\\u206a\\u200d\xe2\x80\x90\xd8\x9b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeForTerminal(c.name, Backslash::kDoubled), c.shown) << c.shown;
    EXPECT_EQ(escapeForTerminal(c.name, Backslash::kKept), c.shown) << c.shown;
  }
}

// Characters that draw nothing would let "a<U+200B>.txt" pass for "a.txt": each is shown as
// an escape, its drawn neighbours as they are. A joiner, a variation selector or a tag stays
// only where it changes what is drawn (emoji sequences, Persian and Indic words, keycaps,
// ideograph variants, subdivision flags); beside ASCII or at either end it is escaped.
TEST(EscapeForTerminal, ShowsCharactersThatDrawNothingAsEscapes) {
  const struct {
    const char* title;
    std::string name;
    std::string shown;
  } cases[] = {
      {"zero-width space", "a\u200b.txt", R"(a\u200b.txt)"},
      {"byte order mark", "\ufeffbom.txt", R"(\ufeffbom.txt)"},
      {"soft hyphen, between drawn neighbours", "\u00ac\u00ad\u00ae", R"(¬\u00ad®)"},
      {"word joiner and invisible operators", "x\u2060\u2061\u2064y", R"(x\u2060\u2061\u2064y)"},
      {"deprecated format characters", "\u206a\u206f", R"(\u206a\u206f)"},
      {"line and paragraph separators", "\u2027\u2028\u2029", R"(‧\u2028\u2029)"},
      {"hair space is drawn", "\u200a\u200b", "\u200a\\u200b"},
      {"annotation anchors, object replacement drawn", "\ufff8\ufff9\ufffb\ufffc",
       R"(\ufff8\ufff9\ufffb￼)"},
      {"hangul fillers", "\u3164\uffa0\u115f", R"(\u3164\uffa0\u115f)"},
      {"combining grapheme joiner, khmer inherent vowel", "e\u034f\u17b4", R"(e\u034f\u17b4)"},
      {"beyond the first plane", "tag\U000e0001\U0001bca0\U0001d173\U000e0fff",
       R"(tag\U000e0001\U0001bca0\U0001d173\U000e0fff)"},
      {"format characters that are drawn", "\u0600\u06dd\U000110bd", "\u0600\u06dd\U000110bd"},
      // Joiners.
      {"family emoji", "\U0001f468\u200d\U0001f469\u200d\U0001f467.txt",
       "\U0001f468\u200d\U0001f469\u200d\U0001f467.txt"},
      {"rainbow flag, joiner after a selector", "\U0001f3f3\ufe0f\u200d\U0001f308",
       "\U0001f3f3\ufe0f\u200d\U0001f308"},
      {"persian word with a non-joiner", "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645",
       "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645"},
      {"devanagari half form", "\u0915\u094d\u200d\u0937", "\u0915\u094d\u200d\u0937"},
      {"joiner between ASCII letters", "a\u200db\u200cc", R"(a\u200db\u200cc)"},
      {"joiner at either end", "\u200d\U0001f600\u200d", "\\u200d\U0001f600\\u200d"},
      {"two joiners", "\U0001f600\u200d\u200d\U0001f600", "\U0001f600\\u200d\\u200d\U0001f600"},
      {"joiner before a bad byte", "\U0001f600\u200d\xff", "\U0001f600\\u200d\\xff"},
      {"joiner before a bidirectional control", "\u00e9\u200d\u202e", R"(é\u200d\u202e)"},
      // Selectors and tags.
      {"emoji presentation", "\u2764\ufe0f.txt", "\u2764\ufe0f.txt"},
      {"selector after ASCII", "a\ufe0f.txt", R"(a\ufe0f.txt)"},
      {"selector first", "\ufe0e", R"(\ufe0e)"},
      {"keycap", "1\ufe0f\u20e3", "1\ufe0f\u20e3"},
      {"digit with a selector and no keycap", "1\ufe0f", R"(1\ufe0f)"},
      {"two selectors", "\u2764\ufe0f\ufe0f", "\u2764\ufe0f\\ufe0f"},
      {"ideograph variant", "\u845b\U000e0100", "\u845b\U000e0100"},
      {"mongolian variant", "\u182d\u180b", "\u182d\u180b"},
      {"mongolian vowel separator", "\u1828\u180e\u1820", "\u1828\u180e\u1820"},
      {"mongolian selector after ASCII", "x\u180b", R"(x\u180b)"},
      {"england's flag", "\U0001f3f4\U000e0067\U000e0062\U000e0065\U000e006e\U000e0067\U000e007f",
       "\U0001f3f4\U000e0067\U000e0062\U000e0065\U000e006e\U000e0067\U000e007f"},
      {"tags after ASCII", "a\U000e0067\U000e007f", R"(a\U000e0067\U000e007f)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeForTerminal(c.name, Backslash::kDoubled), c.shown) << c.title;
    EXPECT_EQ(escapeForTerminal(c.name, Backslash::kKept), c.shown) << c.title;
    EXPECT_EQ(hasUnshowableCharacters(c.name), c.shown != c.name) << c.title;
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
  out.clear();
  appendQuoted(out, "a\u200b\ufeff", '"');
  EXPECT_EQ(out, "a\u200b\ufeff");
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
  EXPECT_TRUE(hasUnshowableCharacters(".t\u200bxt"));
  EXPECT_FALSE(hasUnshowableCharacters(".\U0001f468\u200d\U0001f469"));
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
