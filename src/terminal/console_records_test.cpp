/*
 * Feeds hand-built console records to ConsoleRecordDecoder and compares the messages that come
 * out, written as short strings, with the strings a table row expects. Small builders make the key
 * and mouse records, the rows are grouped into four suites, and a single parameterized test body
 * runs them. A row's records go through one decoder in one call, so state that spans records, such
 * as half a surrogate pair or the buttons held down, is tested by the order of records within the
 * row. A dropped record shows only as a missing string.
 */
#include "terminal/console_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf.h"
#include "terminal/testing/describe_mouse.h"

namespace tui {
namespace {

// Named keys by name, characters quoted with U+XXXX for controls, mouse and size
// messages spelled out.
std::string describe(const Msg& msg) {
  if (const auto* key = std::get_if<KeyMsg>(&msg)) {
    // For a named key "alt+" goes in front of the name, but for characters it ends up inside the
    // quotes: "alt+up" against "'alt+x'".
    std::string prefix = key->alt ? "alt+" : "";
    if (key->kind == KeyMsg::Kind::Named) return prefix + key->named;
    std::string text;
    for (char32_t c : key->characters) {
      if (c < 0x20) {
        // The number is printed in decimal without padding, so character 29 (0x1D) reads "U+29" in
        // the expected strings.
        text += "U+" + std::to_string(static_cast<int>(c));
      } else {
        plyfold::appendUtf8(text, c);
      }
    }
    return "'" + prefix + text + "'";
  }
  if (const auto* mouse = std::get_if<MouseMsg>(&msg)) return test_support::describeMouse(*mouse);
  if (const auto* size = std::get_if<WindowSizeMsg>(&msg)) {
    return "size " + std::to_string(size->width) + "x" + std::to_string(size->height);
  }
  // No row expects this text, so a message of another kind fails the comparison instead of passing
  // unnoticed.
  return "other message";
}

// `down` comes last here but first in ConsoleKeyRecord, so rows need to spell out state and repeat
// only when they differ from a plain single press.
ConsoleRecord key(std::uint16_t vk, char16_t c, std::uint32_t state = 0, std::uint16_t repeat = 1,
                  bool down = true) {
  return ConsoleKeyRecord{down, repeat, vk, c, state};
}

constexpr std::uint32_t kCtrl = kLeftCtrlPressed;
constexpr std::uint32_t kShift = kShiftPressed;
constexpr std::uint32_t kAlt = kLeftAltPressed;
// This is Left Ctrl plus Right Alt, whereas kCtrl | kAlt uses Left Alt. The two combinations must
// stay distinct for the AltGr rows to test anything of their own.
constexpr std::uint32_t kAltGr = kLeftCtrlPressed | kRightAltPressed;

struct RecordCase {
  const char* name;
  std::vector<ConsoleRecord> records;
  // One string per message, not per record: a repeat count of 3 needs three strings, a key-up
  // record none.
  std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its output;
// without it the struct would be dumped as raw bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class ConsoleRecordsTest : public testing::TestWithParam<RecordCase> {};

TEST_P(ConsoleRecordsTest, TranslatesRecords) {
  // A fresh decoder for each row keeps a pending surrogate or a held button from leaking into the
  // next one.
  ConsoleRecordDecoder decoder;
  std::vector<std::string> out;
  for (const Msg& msg : decoder.decode(GetParam().records)) out.push_back(describe(msg));
  EXPECT_EQ(out, GetParam().expected);
}

// Rows where the virtual key decides, whatever the character: key 8 with character 0x7F under Ctrl
// is still "backspace". Space is the exception, as its character counts, so with character 0 it
// gives "'U+0'".
INSTANTIATE_TEST_SUITE_P(
    Keys, ConsoleRecordsTest,
    testing::Values(
        RecordCase{"Letter", {key('A', u'a')}, {"'a'"}},
        RecordCase{"KeyUpAndShiftAloneAreDropped",
                   {key('A', u'a', 0, 1, false), key(16, 0, kShift), key('A', u'A', kShift)},
                   {"'A'"}},
        RecordCase{"RepeatCountGivesThatManyKeys",
                   {key('X', u'x', 0, 3), key(37, 0, 0, 2)},
                   {"'x'", "'x'", "'x'", "left", "left"}},
        RecordCase{"RepeatCountZeroIsOnePress",
                   {key('X', u'x', 0, 0), key(27, 27, 0, 0), key(37, 0, kCtrl, 0)},
                   {"'x'", "esc", "ctrl+left"}},
        RecordCase{"AltIsEitherAltFlag",
                   {key('X', u'x', kLeftAltPressed), key('X', u'x', kRightAltPressed)},
                   {"'alt+x'", "'alt+x'"}},
        RecordCase{"EditingKeysWhateverTheModifiers",
                   {key(8, 8), key(8, 0x7F, kCtrl), key(8, 8, kAlt), key(13, 13, kShift),
                    key(27, 27, kCtrl), key(46, 0, kCtrl), key(33, 0, kCtrl), key(34, 0, kShift)},
                   {"backspace", "backspace", "alt+backspace", "enter", "esc", "delete", "pgup",
                    "pgdown"}},
        RecordCase{"TabAndShiftTab",
                   {key(9, 9), key(9, 9, kShift), key(9, 9, kCtrl)},
                   {"tab", "shift+tab", "tab"}},
        RecordCase{"SpaceIsTheRecordsCharacter",
                   {key(32, u' '), key(32, u' ', kCtrl), key(32, u' ', kAlt), key(32, 0, kCtrl)},
                   {"' '", "' '", "'alt+ '", "'U+0'"}},
        RecordCase{"CursorKeysByModifier",
                   {key(38, 0), key(40, 0, kCtrl), key(39, 0, kShift),
                    key(37, 0, kRightCtrlPressed | kShift), key(36, 0, kCtrl), key(35, 0, kShift),
                    key(36, 0, kCtrl | kShift), key(38, 0, kAlt)},
                   {"up", "ctrl+down", "shift+right", "ctrl+shift+left", "ctrl+home", "shift+end",
                    "ctrl+shift+home", "alt+up"}},
        // Function keys, Insert, Ctrl or Alt alone carry no character.
        RecordCase{"KeysWithoutCharacterGiveNul",
                   {key(112, 0), key(45, 0), key(17, 0, kCtrl), key(18, 0, kAlt)},
                   {"'U+0'", "'U+0'", "'U+0'", "'alt+U+0'"}}));

// Here the character decides: 3 gives "ctrl+c", while 29 has no name and stays a character. Key
// 219 gives "ctrl+]" with character 27 but "esc" with '['. Under AltGr a printable character loses
// both modifiers, but 3 is not printable and so keeps Ctrl and Alt.
INSTANTIATE_TEST_SUITE_P(
    CtrlCharacters, ConsoleRecordsTest,
    testing::Values(
        RecordCase{"ControlLetters",
                   {key('C', 3, kCtrl), key('V', 22, kRightCtrlPressed), key('A', 1, kCtrl),
                    key('Z', 26, kCtrl), key('I', 9, kCtrl), key('M', 13, kCtrl),
                    key('C', 3, kCtrl | kAlt)},
                   {"ctrl+c", "ctrl+v", "ctrl+a", "ctrl+z", "tab", "enter", "alt+ctrl+c"}},
        RecordCase{"ControlPunctuation",
                   {key(219, 27, kCtrl), key(220, 28, kCtrl), key(189, 31, kCtrl | kShift),
                    key('2', 64, kCtrl | kShift), key(221, 29, kCtrl)},
                   {"ctrl+]", "ctrl+\\", "ctrl+_", "ctrl+@", "'U+29'"}},
        RecordCase{"VirtualKey219WithAnyOtherCharacterIsEsc",
                   {key(219, u'[', kCtrl), key(219, 0, kCtrl)},
                   {"esc", "esc"}},
        RecordCase{"OtherCharactersStayCharacters",
                   {key('1', u'1', kCtrl), key(112, 0, kCtrl)},
                   {"'1'", "'U+0'"}},
        // AltGr (Left Ctrl + Right Alt) types characters, e.g. on a German layout.
        RecordCase{"AltGrTypesItsCharacter",
                   {key('Q', u'@', kAltGr), key(219, u'\\', kAltGr), key('7', u'{', kAltGr),
                    key(219, u'\\', kAltGr | kShift)},
                   {"'@'", "'\\'", "'{'", "'\\'"}},
        RecordCase{"AltGrWithAControlCharacterIsCtrl", {key('C', 3, kAltGr)}, {"alt+ctrl+c"}}));

// The pair works out as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired first half is
// reported before the key that broke the pair, so U+FFFD precedes 'a' and "enter".
INSTANTIATE_TEST_SUITE_P(
    Surrogates, ConsoleRecordsTest,
    testing::Values(RecordCase{"PairJoined", {key(0, 0xD83D), key(0, 0xDE00)}, {"'\U0001F600'"}},
                    RecordCase{"KeyUpBetweenHalvesIgnored",
                               {key(0, 0xD83D), key(0, 0xD83D, 0, 1, false), key(0, 0xDE00)},
                               {"'\U0001F600'"}},
                    RecordCase{"PairTakesTheSecondRecordsRepeatAndAlt",
                               {key(0, 0xD83D), key(0, 0xDE00, kAlt, 2)},
                               {"'alt+\U0001F600'", "'alt+\U0001F600'"}},
                    RecordCase{"UnpairedHalvesBecomeReplacement",
                               {key(0, 0xD83D), key('A', u'a'), key(0, 0xDE00), key(0, 0xD83D),
                                key(13, 13)},
                               {"'\uFFFD'", "'a'", "'\uFFFD'", "'\uFFFD'", "enter"}}));

// `flags` and `state` are in the opposite order to the struct's fields. Both are 32-bit integers,
// so the compiler would not notice a swap.
ConsoleRecord mouse(int x, int y, std::uint32_t buttons, std::uint32_t flags,
                    std::uint32_t state = 0) {
  return ConsoleMouseRecord{x, y, buttons, state, flags};
}

// Presses and releases follow from the change in button state: going from left and right to right
// alone releases left. A double click leaves the state unchanged yet counts as a press. The wheel
// delta is the signed high word: 0x0078 is 120, up, and 0xFF88 is -120, down.
INSTANTIATE_TEST_SUITE_P(
    MouseSizeAndOthers, ConsoleRecordsTest,
    testing::Values(
        RecordCase{
            "ClickAndRelease",
            {mouse(3, 4, kLeftButton, 0, kCtrl), mouse(5, 4, kLeftButton, kMouseMoved),
             mouse(5, 4, 0, 0)},
            {"mouse press left 3,4 ctrl", "mouse motion left 5,4", "mouse release left 5,4"}},
        RecordCase{"ReleaseNamesTheButtonThatWentUp",
                   {mouse(0, 0, kLeftButton, 0), mouse(0, 0, kLeftButton | kRightButton, 0),
                    mouse(0, 0, kRightButton, 0), mouse(0, 0, kRightButton, kDoubleClick)},
                   {"mouse press left 0,0", "mouse press right 0,0", "mouse release left 0,0",
                    "mouse press right 0,0"}},
        RecordCase{
            "WheelBySign",
            {mouse(1, 1, 0x00780000, kMouseWheeled), mouse(1, 1, 0xFF880000, kMouseWheeled),
             mouse(1, 1, 0x00780000, kMouseHWheeled)},
            {"mouse press wheelup 1,1", "mouse press wheeldown 1,1", "mouse press wheelright 1,1"}},
        RecordCase{"ResizeFocusAndMenu",
                   {ConsoleResizeRecord{120, 30}, ConsoleFocusRecord{true}, ConsoleMenuRecord{7}},
                   {"size 120x30"}}));

}  // namespace
}  // namespace tui
