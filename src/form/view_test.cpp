/*
 * Compares the text that View returns, byte for byte, with screens assembled from the escape
 * constants and line builders below. Each fixture test starts from a new model on 256-colour
 * styles, changes its fields directly or through key and blink messages, and then draws. The tests
 * for other profiles point the model at a local set of styles, which must stay alive for as long
 * as the model draws with it. The last test checks the starting model's fields instead of its
 * screen.
 */
#include <gtest/gtest.h>

#include <string>

#include "form/model.h"

namespace plyfold {
namespace {

const std::string kReset = "\x1b[0m";
const std::string kRev = "\x1b[7m";
// SGR 38;5;n selects foreground palette index n, so the number in each name is that index.
const std::string k205 = "\x1b[38;5;205m";
const std::string k240 = "\x1b[38;5;240m";
const std::string k241 = "\x1b[38;5;241m";
const std::string kHelp =
    "cursor: \u2191\u2193 \u2022 toggle option: space \u2022 submit: enter \u2022 quit: esc";

// Writes the placeholder line of an empty field whose cursor cell has `cell` style.
std::string placeholderLine(const std::string& cellStart, const std::string& placeholder,
                            const std::string& colour = k240) {
  // The cursor cell is a run of its own even when its style equals the rest: with k240, "File"
  // becomes k240, "F", reset, k240, "ile", reset. substr counts bytes, so the placeholder has to
  // begin with a one-byte character.
  return "> " + cellStart + placeholder.substr(0, 1) + kReset + colour + placeholder.substr(1) +
         kReset;
}

const std::string kDirPlaceholder = "Directory (e.g., ., default is current directory)";
const std::string kExtPlaceholder = "File extension (e.g., .dart)";
const std::string kOutPlaceholder = "Output file (optional, default is output_<timestamp>.txt)";

std::string screen(const std::string& line1, const std::string& line2, const std::string& line3,
                   const std::string& option, const std::string& button, const std::string& help) {
  // Fields are one newline apart, the other parts are separated by a blank line, and nothing
  // follows the help, so a stray final newline in View fails the comparison.
  return line1 + "\n" + line2 + "\n" + line3 + "\n\n" + option + "\n\n" + button + "\n\n" + help;
}

// Ends the focused field's blink period, which flips its cursor to the hidden phase.
void hideCursor(tui::TextField& field) {
  // The tag is read from the field itself, so the message belongs to its current blink period. A
  // failed assertion below returns from this helper only; the calling test goes on.
  field = field.update(tui::BlinkMsg{field.blinkTag()}).first;
  ASSERT_FALSE(field.cursorShown());
}

// Removes every ESC [ ... m sequence.
std::string stripSgr(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      // i lands on the closing m and the loop's ++i steps past it, so ESC [7mD leaves just D.
      i = text.find('m', i);
      continue;
    }
    out += text[i];
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so changes to m do not carry over into the next
// one.
class ViewTest : public ::testing::Test {
 protected:
  // Declared before m because members are initialised in order and the model keeps a pointer to
  // these styles.
  SharedStyles styles256 = makeSharedStyles(tui::ColorProfile::Ansi256);
  model m = initialModel(styles256, nullptr);

  // The focus on the toggle position, moved there as a key moves it: up from the first field.
  void moveToToggle() { m = m.Update(tui::KeyMsg::namedKey("up")).first; }
};

const std::string kBlurredOption = k240 + "[ ] Remove extra spaces" + kReset;
// Without focus only the word is coloured and the brackets stay plain; on the toggle position the
// whole button is one coloured run.
const std::string kBlurredButton = "[ " + k240 + "Submit" + kReset + " ]";

// The directory field has the focus, which shows only in its reversed cursor cell: its prompt is
// as plain as the others.
TEST_F(ViewTest, FirstScreenIn256Colours) {
  EXPECT_EQ(m.View(),
            screen(placeholderLine(kRev, kDirPlaceholder), placeholderLine(k240, kExtPlaceholder),
                   placeholderLine(k240, kOutPlaceholder), kBlurredOption, kBlurredButton,
                   k241 + kHelp + kReset));
}

TEST_F(ViewTest, HiddenPhaseDrawsTheCursorCellInThePlaceholderColour) {
  hideCursor(m.inputs[0]);
  const std::string view = m.View();
  EXPECT_EQ(view.substr(0, view.find('\n')), placeholderLine(k240, kDirPlaceholder));
  EXPECT_EQ(view.find(kRev), std::string::npos);
}

// Moving up takes the focus from the directory field, so its cursor cell falls back to the
// placeholder colour, while option and button change to 205 together.
TEST_F(ViewTest, TogglePositionColoursTheOptionAndTheWholeButton) {
  moveToToggle();
  EXPECT_EQ(
      m.View(),
      screen(placeholderLine(k240, kDirPlaceholder), placeholderLine(k240, kExtPlaceholder),
             placeholderLine(k240, kOutPlaceholder), k205 + "[ ] Remove extra spaces" + kReset,
             k205 + "[ Submit ]" + kReset, k241 + kHelp + kReset));
}

TEST_F(ViewTest, OptionOnShowsACross) {
  m.removeSpaces = true;
  const std::string onLine = k240 + "[x] Remove extra spaces" + kReset;
  // The newlines on both sides tie the match to the complete line and its place above the button.
  EXPECT_NE(m.View().find("\n\n" + onLine + "\n\n" + kBlurredButton + "\n\n"), std::string::npos);
  moveToToggle();
  EXPECT_NE(m.View().find("\n\n" + k205 + "[x] Remove extra spaces" + kReset + "\n\n"),
            std::string::npos);
}

TEST_F(ViewTest, ErrorAndDoneScreens) {
  // A filled field shows that neither the done screen nor the error screen draws the form.
  m.inputs[1].setValue(".cpp");
  m.done = true;
  EXPECT_EQ(m.View(), "File concatenation completed successfully!\nPress any key to exit.");
  m.err = "error creating output file: permission denied";
  EXPECT_EQ(m.View(),
            "Error: error creating output file: permission denied\nPress any key to exit.");
  m.done = false;  // the error screen wins whatever done holds
  EXPECT_EQ(m.View(),
            "Error: error creating output file: permission denied\nPress any key to exit.");
  // A name that holds control characters keeps the screen at two lines of plain text.
  m.err = "error reading file t/a\r\n\x1b[1Ab.txt: open t/a\r\n\x1b[1Ab.txt: denied";
  // In the raw string \r, \n and \x1b are a backslash and letters, so the control bytes must come
  // out as visible text. The one real newline is the one before the closing prompt.
  EXPECT_EQ(m.View(),
            R"(Error: error reading file t/a\r\n\x1b[1Ab.txt: open t/a\r\n\x1b[1Ab.txt: denied)"
            "\nPress any key to exit.");
}

TEST_F(ViewTest, FieldsWithValues) {
  // The directory field after the focus came back to it: prompt and text in
  // 205, cursor inside the value in the hidden phase, the cell uncoloured.
  m.inputs[0].promptStyle = styles256.focusedStyle;
  // Fields start without focused styles, so the test sets them by hand.
  m.inputs[0].textStyle = styles256.focusedStyle;
  m.inputs[0].setValue("src");
  // setValue leaves the cursor at the end, as the second field shows, so the position has to be
  // set after it.
  m.inputs[0].setPosition(1);
  hideCursor(m.inputs[0]);
  // An unfocused field whose cursor is at the end of its value: one trailing space.
  m.inputs[1].setValue(".cpp");
  // Position 1 splits "src" into s before the cursor, r under it and c after it, so the text style
  // opens twice.
  EXPECT_EQ(m.View(), screen(k205 + "> " + kReset + k205 + "s" + kReset + "r" + k205 + "c" + kReset,
                             "> .cpp ", placeholderLine(k240, kOutPlaceholder), kBlurredOption,
                             kBlurredButton, k241 + kHelp + kReset));
}

// The palette colours map to basic ones: 205 becomes 95, and the greys 240 and 241 both become 90,
// so the help and the placeholders share a colour here.
TEST_F(ViewTest, SixteenColourScreen) {
  const std::string k90 = "\x1b[90m";
  const std::string k95 = "\x1b[95m";
  const SharedStyles styles16 = makeSharedStyles(tui::ColorProfile::Ansi16);
  // The fields were built under the 256-colour styles and are not rebuilt, so this also shows that
  // the profile takes effect when drawing.
  m.styles = &styles16;
  EXPECT_EQ(m.View(), screen(placeholderLine(kRev, kDirPlaceholder, k90),
                             placeholderLine(k90, kExtPlaceholder, k90),
                             placeholderLine(k90, kOutPlaceholder, k90),
                             k90 + "[ ] Remove extra spaces" + kReset,
                             "[ " + k90 + "Submit" + kReset + " ]", k90 + kHelp + kReset));
  moveToToggle();
  const std::string view = m.View();
  EXPECT_NE(view.find("\n\n" + k95 + "[ ] Remove extra spaces" + kReset + "\n\n" + k95 +
                      "[ Submit ]" + kReset + "\n\n"),
            std::string::npos);
}

TEST_F(ViewTest, NoColourScreenIsThePlainText) {
  // Drawn before the styles are swapped, to have the 256-colour screen to strip.
  const std::string coloured = m.View();
  const SharedStyles plain = makeSharedStyles(tui::ColorProfile::NoColor);
  m.styles = &plain;
  const std::string view = m.View();
  EXPECT_EQ(view.find('\x1b'), std::string::npos);
  EXPECT_EQ(view, stripSgr(coloured));
  EXPECT_EQ(view, "> " + kDirPlaceholder + "\n> " + kExtPlaceholder + "\n> " + kOutPlaceholder +
                      "\n\n[ ] Remove extra spaces\n\n[ Submit ]\n\n" + kHelp);
}

TEST(InitialModelTest, ThreeFieldsWithTheDirectoryFieldFocusedButUnstyled) {
  const SharedStyles styles = makeSharedStyles(tui::ColorProfile::Ansi256);
  const model m = initialModel(styles, nullptr);
  EXPECT_EQ(m.currentInput, 0);
  EXPECT_FALSE(m.err);
  EXPECT_FALSE(m.done);
  EXPECT_FALSE(m.removeSpaces);
  // Pointer identity: the model refers to the caller's styles, which therefore have to outlive it.
  EXPECT_EQ(m.styles, &styles);
  // Needs one entry for each of the kFieldCount fields, in the order of inputs, because the loop
  // indexes both.
  const char* placeholders[] = {kDirPlaceholder.c_str(), kExtPlaceholder.c_str(),
                                kOutPlaceholder.c_str()};
  for (int i = 0; i < model::kFieldCount; ++i) {
    const tui::TextField& f = m.inputs[i];
    EXPECT_EQ(f.placeholder, placeholders[i]) << i;
    EXPECT_EQ(f.prompt, "> ");
    EXPECT_EQ(f.charLimit, 256);
    EXPECT_EQ(f.value(), "");
    EXPECT_EQ(f.placeholderStyle, tui::Style().foreground(240));
    EXPECT_EQ(f.cursorStyle, tui::Style().reverse());
    EXPECT_EQ(f.promptStyle, tui::Style()) << "no focusedStyle at start";
    EXPECT_EQ(f.textStyle, tui::Style());
    EXPECT_EQ(f.focused(), i == 0) << i;
    EXPECT_EQ(f.cursorShown(), i == 0) << i;
  }
}

}  // namespace
}  // namespace plyfold
