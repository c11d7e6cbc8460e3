/*
 * Checks how keys become names and typed lines, and how commands are combined. The key tests run
 * tables of inputs and expected strings. The batch tests call the resulting command as a runtime
 * would and look at the message it yields; numbered() puts a number into that message and
 * numberOf() reads it back, since two std::function values cannot be compared.
 */
#include "terminal/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tui {
namespace {

TEST(KeyMsgName, JoinsAltPrefixCharactersPasteBracketsAndNamedKeys) {
  struct Case {
    KeyMsg key;
    std::string want;
  };
  // A typed space and the named " " key both give " ", so a name alone does not tell the two kinds
  // apart.
  const Case cases[] = {
      {KeyMsg::chars(U"a"), "a"},
      {KeyMsg::chars(U"a", /*alt=*/true), "alt+a"},
      {KeyMsg::chars(U" "), " "},
      {KeyMsg::chars(U"é→"), "é→"},
      {KeyMsg::chars(U"two words", false, /*paste=*/true), "[two words]"},
      {KeyMsg::chars(U"x", /*alt=*/true, /*paste=*/true), "alt+[x]"},
      {KeyMsg::namedKey("enter"), "enter"},
      {KeyMsg::namedKey("backspace", /*alt=*/true), "alt+backspace"},
      {KeyMsg::namedKey("ctrl+shift+up"), "ctrl+shift+up"},
      {KeyMsg::namedKey(" "), " "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.key.name(), c.want);
}

// A command that yields a window size message carrying `n`, so the order of
// commands in a batch can be read back.
Cmd numbered(int n) {
  return [n] { return Msg{WindowSizeMsg{n, 0}}; };
}

// std::get throws if the command yields another kind of message, which fails the test.
int numberOf(const Cmd& command) { return std::get<WindowSizeMsg>(command()).width; }

TEST(LineTextOf, KeysTypedAheadGiveTheLineTheyWouldHaveTyped) {
  struct Case {
    const char* title;
    std::vector<KeyMsg> keys;
    std::string text;
  };
  // In the backspace case "xé" loses "é", enter makes it "x\n", the second backspace stops at the
  // line feed, and "y" gives "x\ny".
  const Case cases[] = {
      {"an answer and enter", {KeyMsg::chars(U"y"), KeyMsg::namedKey("enter")}, "y\n"},
      {"a carriage return in characters or a paste is a line feed",
       {KeyMsg::chars(U"a\r", false, true), KeyMsg::chars(U"b\r\n")},
       "a\nb\n\n"},
      {"tab, space, ctrl+j",
       {KeyMsg::namedKey("tab"), KeyMsg::namedKey(" "), KeyMsg::namedKey("ctrl+j")},
       "\t \n"},
      {"backspace erases one character, never past the line break",
       {KeyMsg::chars(U"x\u00e9"), KeyMsg::namedKey("backspace"), KeyMsg::namedKey("enter"),
        KeyMsg::namedKey("backspace"), KeyMsg::chars(U"y")},
       "x\ny"},
      {"alt keys and other named keys type nothing",
       {KeyMsg::chars(U"b", true), KeyMsg::namedKey("up"), KeyMsg::namedKey("ctrl+c"),
        KeyMsg::namedKey("enter", true), KeyMsg::chars(U"n")},
       "n"},
  };
  for (const Case& c : cases) {
    // Adds the case's title to a failure, as the whole table shares one expectation.
    SCOPED_TRACE(c.title);
    EXPECT_EQ(lineTextOf(c.keys), c.text);
  }
}

TEST(Batch, NoCommandsOrOnlyAbsentOnesGiveNoCommand) {
  EXPECT_FALSE(batch({}));
  EXPECT_FALSE(batch({Cmd{}, Cmd{}}));
}

TEST(Batch, OnePresentCommandIsReturnedItselfNotWrapped) {
  // Absent commands stand on both sides, so the present one must be found by filtering, not by
  // position.
  Cmd single = batch({Cmd{}, numbered(7), Cmd{}});
  ASSERT_TRUE(single);
  Msg msg = single();
  ASSERT_TRUE(std::holds_alternative<WindowSizeMsg>(msg));
  EXPECT_EQ(std::get<WindowSizeMsg>(msg).width, 7);
}

TEST(Batch, SeveralCommandsGiveABatchInOrderWithoutTheAbsentOnes) {
  Cmd combined = batch({numbered(1), Cmd{}, numbered(2), numbered(3), Cmd{}});
  // Stops here on an empty command, since calling one throws std::bad_function_call.
  ASSERT_TRUE(combined);
  Msg msg = combined();
  ASSERT_TRUE(std::holds_alternative<BatchMsg>(msg));
  const auto& commands = std::get<BatchMsg>(msg).commands;
  // The loop below indexes three entries, so a wrong count must stop the test first.
  ASSERT_EQ(commands.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(commands[i]);
    EXPECT_EQ(numberOf(commands[i]), i + 1);
  }
}

}  // namespace
}  // namespace tui
