/*
 * Compares the complete string a text field draws, escape sequences included, with one spelled out
 * by hand. Fields are built by fieldWith() or makeField() and drawn through view() with a fresh
 * Renderer, so a result depends on the field's value, position, focus, blink phase and styles. The
 * table covers the edges of the value and the placeholder; the separate tests take a multi-byte
 * placeholder, a long value and output without colour.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/textfield.h"
#include "terminal/message.h"

namespace tui {
namespace {

// SGR sequences written as literals, so that a mistake in the renderer's own sequences cannot slip
// into the expected text as well.
const std::string kReset = "\x1b[0m";
const std::string kRev = "\x1b[7m";
const std::string k205 = "\x1b[38;5;205m";
const std::string k240 = "\x1b[38;5;240m";

TextField makeField(const char* placeholder) {
  TextField f;
  f.placeholder = placeholder;
  f.placeholderStyle = Style().foreground(240);
  f.cursorStyle = Style().reverse();
  f.charLimit = 256;
  return f;
}

// Ends the current blink period, which flips the focused cursor to hidden.
TextField hideCursor(const TextField& f) {
  TextField next = f.update(BlinkMsg{f.blinkTag()}).first;
  EXPECT_FALSE(next.cursorShown());
  return next;
}

enum class Phase { Shown, HiddenFocused, Unfocused };

TextField fieldWith(const char* value, std::size_t pos, Phase phase, Style textStyle = Style()) {
  TextField f = makeField("Place");
  f.textStyle = textStyle;
  f.promptStyle = textStyle;
  f.setValue(value);
  f.setPosition(pos);
  // Focus comes before the blink message because HiddenFocused stands for a focused field in its
  // hidden phase, which view() draws just like an unfocused one.
  if (phase != Phase::Unfocused) f.focus();
  if (phase == Phase::HiddenFocused) f = hideCursor(f);
  return f;
}

// Traced for "abc" at position 1 with pink text: view() emits the prompt, "a", the cursor cell "b"
// and "c" as four separately wrapped pieces, hence four resets. At position 0 the piece before the
// cursor is empty and still leaves a bare start and reset pair.
TEST(TextFieldViewTest, FieldLines) {
  const Style pink = Style().foreground(205);
  struct Case {
    const char* name;
    TextField field;
    std::string expected;
  };
  const Case cases[] = {
      {"empty, cursor shown on the placeholder", fieldWith("", 0, Phase::Shown),
       "> " + kRev + "P" + kReset + k240 + "lace" + kReset},
      {"empty, hidden phase keeps the placeholder colour", fieldWith("", 0, Phase::HiddenFocused),
       "> " + k240 + "P" + kReset + k240 + "lace" + kReset},
      {"empty, unfocused", fieldWith("", 0, Phase::Unfocused),
       "> " + k240 + "P" + kReset + k240 + "lace" + kReset},
      {"cursor inside the value", fieldWith("abc", 1, Phase::Shown, pink),
       k205 + "> " + kReset + k205 + "a" + kReset + kRev + "b" + kReset + k205 + "c" + kReset},
      {"cursor on the first character: empty piece before it is wrapped",
       fieldWith("abc", 0, Phase::Shown, pink),
       k205 + "> " + kReset + k205 + kReset + kRev + "a" + kReset + k205 + "bc" + kReset},
      {"cursor on the last character: empty piece after it is wrapped",
       fieldWith("abc", 2, Phase::Shown, pink),
       k205 + "> " + kReset + k205 + "ab" + kReset + kRev + "c" + kReset + k205 + kReset},
      {"cursor at the end shows a space", fieldWith("abc", 3, Phase::Shown, pink),
       k205 + "> " + kReset + k205 + "abc" + kReset + kRev + " " + kReset},
      {"hidden phase: the cell takes no text colour",
       fieldWith("abc", 1, Phase::HiddenFocused, pink),
       k205 + "> " + kReset + k205 + "a" + kReset + "b" + k205 + "c" + kReset},
      {"unfocused at the end: value plus one space", fieldWith("abc", 3, Phase::Unfocused),
       "> abc "},
      {"unfocused inside the value", fieldWith("abc", 1, Phase::Unfocused), "> abc"},
      {"multi-byte characters are cells", fieldWith("h\u00e9\u2191o", 1, Phase::Shown),
       "> h" + kRev + "\u00e9" + kReset + "\u2191o"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.field.view(Renderer(ColorProfile::Ansi256)), c.expected) << c.name;
  }
}

TEST(TextFieldViewTest, PlaceholderStartingWithAMultiByteCharacter) {
  TextField f = makeField("\u2192 next");
  f.focus();
  EXPECT_EQ(f.view(Renderer(ColorProfile::Ansi256)),
            "> " + kRev + "\u2192" + kReset + k240 + " next" + kReset);
}

TEST(TextFieldViewTest, LongValueIsDrawnWhole) {
  std::string value;
  for (int i = 0; i < 256; ++i) value += static_cast<char>('a' + i % 26);
  TextField f = makeField("Place");
  f.setValue(value);
  // 256 characters exactly meet the charLimit set by makeField(). Stopping here if the value was
  // cut keeps the next check about drawing alone; the trailing space there is the cursor cell.
  ASSERT_EQ(f.value(), value);
  EXPECT_EQ(f.view(Renderer(ColorProfile::Ansi256)), "> " + value + " ");
}

TEST(TextFieldViewTest, NoColorProfileWritesNoEscapes) {
  const TextField shown = fieldWith("abc", 1, Phase::Shown, Style().foreground(205));
  EXPECT_EQ(shown.view(Renderer(ColorProfile::NoColor)), "> abc");
  const TextField empty = fieldWith("", 0, Phase::Shown);
  EXPECT_EQ(empty.view(Renderer(ColorProfile::NoColor)), "> Place");
}

}  // namespace
}  // namespace tui
