/*
 * Checks the exact bytes Renderer writes in each colour profile, that renderTo appends instead of
 * replacing, and that Style modifiers work on copies. The 16-colour expectations also rest on
 * nearestBasicColor, so a change in its choices shows up here too.
 */
#include "render/style.h"

#include <gtest/gtest.h>

#include <string>

namespace tui {
namespace {

constexpr auto T = ColorProfile::TrueColor;
constexpr auto A256 = ColorProfile::Ansi256;
constexpr auto A16 = ColorProfile::Ansi16;
constexpr auto None = ColorProfile::NoColor;

TEST(RendererTest, WritesSgrPerProfile) {
  struct Case {
    const char* name;
    ColorProfile profile;
    Style style;
    std::string text;
    std::string expected;
  };
  const Style fg205 = Style().foreground(205);
  // In the 16-colour rows 196 maps to basic 9, so 90 + (9 - 8) = 91, while 16 maps to 0 and gives
  // 30. Single-line rows lose line feeds only, which is why "\na\r\n" keeps its carriage return.
  // Index 256 yields no parameter, so its text gets neither a start nor a reset sequence.
  const Case cases[] = {
      {"palette colour", A256, fg205, "x", "\x1b[38;5;205mx\x1b[0m"},
      {"true colour keeps the palette index", T, fg205, "x", "\x1b[38;5;205mx\x1b[0m"},
      {"true colour grey", T, Style().foreground(240), "x", "\x1b[38;5;240mx\x1b[0m"},
      {"16: 205 is bright magenta", A16, fg205, "x", "\x1b[95mx\x1b[0m"},
      {"16: 240 is bright black", A16, Style().foreground(240), "x", "\x1b[90mx\x1b[0m"},
      {"16: 241 is bright black", A16, Style().foreground(241), "x", "\x1b[90mx\x1b[0m"},
      {"16: 196 is bright red", A16, Style().foreground(196), "x", "\x1b[91mx\x1b[0m"},
      {"16: 16 is black", A16, Style().foreground(16), "x", "\x1b[30mx\x1b[0m"},
      {"16: basic 2 stays green", A16, Style().foreground(2), "x", "\x1b[32mx\x1b[0m"},
      {"16: 21 is bright blue", A16, Style().foreground(21), "x", "\x1b[94mx\x1b[0m"},
      {"reverse", A256, Style().reverse(), "D", "\x1b[7mD\x1b[0m"},
      {"reverse in 16 colours", A16, Style().reverse(), "D", "\x1b[7mD\x1b[0m"},
      {"reverse and colour", A256, fg205.reverse(), "D", "\x1b[7;38;5;205mD\x1b[0m"},
      {"empty text is still wrapped", A256, Style().foreground(240), "", "\x1b[38;5;240m\x1b[0m"},
      {"no properties", A256, Style(), "a\nb", "a\nb"},
      {"no colour: colour dropped", None, fg205, "x", "x"},
      {"no colour: reverse dropped", None, Style().reverse(), "D", "D"},
      {"single line alone has no parameters", A256, Style().singleLine(), "a\nb\n", "ab"},
      {"single line with colour", A256, fg205.singleLine(), "a\nb", "\x1b[38;5;205mab\x1b[0m"},
      {"line feeds kept without single line", A256, fg205, "a\nb", "\x1b[38;5;205ma\nb\x1b[0m"},
      {"single line in no colour", None, fg205.singleLine(), "\na\r\n", "a\r"},
      {"index outside the palette", A256, Style().foreground(256), "x", "x"},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ does not stop the loop, so one run reports every failing row by name.
    EXPECT_EQ(Renderer(c.profile).render(c.style, c.text), c.expected) << c.name;
  }
}

TEST(RendererTest, RenderToAppends) {
  std::string out = "> ";
  Renderer(A256).renderTo(out, Style().reverse(), "D");
  // A style without parameters adds no sequence, so "rest" follows directly on the reset that
  // closed the reversed piece.
  Renderer(A256).renderTo(out, Style(), "rest");
  EXPECT_EQ(out, "> \x1b[7mD\x1b[0mrest");
}

TEST(StyleTest, DerivedStylesLeaveTheOriginalAlone) {
  const Style base = Style().foreground(205);
  const Style derived = base.reverse().singleLine();
  EXPECT_EQ(base.foregroundColor(), 205);
  EXPECT_FALSE(base.isReverse());
  EXPECT_FALSE(base.isSingleLine());
  EXPECT_TRUE(derived.isReverse());
  EXPECT_TRUE(derived.isSingleLine());
  EXPECT_EQ(derived.foregroundColor(), 205);
  EXPECT_FALSE(Style().hasProperties());
  EXPECT_TRUE(Style().singleLine().hasProperties());
  // Turning both flags off again must compare equal to base, as the defaulted operator== looks at
  // the colour and both flags.
  EXPECT_EQ(derived.reverse(false).singleLine(false), base);
}

}  // namespace
}  // namespace tui
