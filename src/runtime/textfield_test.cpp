#include "runtime/textfield.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf.h"
#include "terminal/testing/keys.h"

namespace tui {
namespace {

using namespace std::chrono_literals;

using test_support::key;

// A generous bound that only turns a wait that never ends into a failure.
constexpr auto kHangLimit = 30s;

// A blink timer that runs out at once unless its period was cancelled, and
// records the length of every period it was asked to wait.
struct InstantTimer {
  std::shared_ptr<std::vector<std::chrono::milliseconds>> lengths =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
  BlinkTimer timer() const {
    return [lengths = lengths](BlinkPeriod& period, std::chrono::milliseconds length) {
      lengths->push_back(length);
      return !period.canceled();
    };
  }
};

// A focused field as the form makes it, with `value` and the cursor at `cursor`;
// its blink periods run out at once.
TextField focusedField(std::string_view value = "", std::size_t cursor = 0, int limit = 256) {
  TextField field;
  field.charLimit = limit;
  field.clipboard = [] { return PasteMsg{"", "test clipboard not set"}; };
  field.blinkTimer = InstantTimer().timer();
  field.focus();
  field.setValue(value);
  field.setPosition(cursor);
  return field;
}

struct EditCase {
  std::string value;
  std::size_t cursor;
  std::string key;
  std::string wantValue;
  std::size_t wantCursor;
};

void PrintTo(const EditCase& c, std::ostream* os) {
  *os << '"' << c.value << "\" cursor " << c.cursor << " key \"" << c.key << '"';
}

class Editing : public testing::TestWithParam<EditCase> {};

TEST_P(Editing, KeyGivesValueAndCursor) {
  const EditCase& c = GetParam();
  auto [next, cmd] = focusedField(c.value, c.cursor).update(key(c.key));
  EXPECT_EQ(next.value(), c.wantValue);
  EXPECT_EQ(next.position(), c.wantCursor);
}

INSTANTIATE_TEST_SUITE_P(
    Bindings, Editing,
    testing::Values(
        // delete word backward
        EditCase{"ab cd", 5, "ctrl+w", "ab ", 3}, EditCase{"ab cd", 5, "alt+backspace", "ab ", 3},
        EditCase{"ab cd", 4, "ctrl+w", "ab d", 3}, EditCase{"x ab   ", 7, "ctrl+w", "x ", 2},
        EditCase{" ab", 3, "ctrl+w", "", 0},  // the first character goes with the word
        EditCase{"ab", 1, "ctrl+w", "b", 0}, EditCase{"ab", 0, "ctrl+w", "ab", 0},
        EditCase{"", 0, "ctrl+w", "", 0}, EditCase{"ab\u00a0cd", 5, "ctrl+w", "ab\u00a0", 3},
        // delete character backward
        EditCase{"abc", 2, "backspace", "ac", 1}, EditCase{"abc", 2, "ctrl+h", "ac", 1},
        EditCase{"abc", 0, "backspace", "abc", 0}, EditCase{"", 0, "backspace", "", 0},
        // word backward
        EditCase{"ab cd", 5, "alt+b", "ab cd", 3}, EditCase{"ab cd", 5, "alt+left", "ab cd", 3},
        EditCase{"ab cd", 5, "ctrl+left", "ab cd", 3}, EditCase{"ab cd", 3, "alt+b", "ab cd", 0},
        EditCase{"ab   ", 5, "alt+b", "ab   ", 0}, EditCase{"ab cd", 0, "alt+b", "ab cd", 0},
        EditCase{"ab\u3000cd", 5, "alt+b", "ab\u3000cd", 3},
        // character backward and forward
        EditCase{"ab", 1, "left", "ab", 0}, EditCase{"ab", 1, "ctrl+b", "ab", 0},
        EditCase{"ab", 0, "left", "ab", 0}, EditCase{"ab", 1, "right", "ab", 2},
        EditCase{"ab", 1, "ctrl+f", "ab", 2}, EditCase{"ab", 2, "right", "ab", 2},
        // word forward
        EditCase{"ab cd", 0, "alt+f", "ab cd", 2}, EditCase{"ab cd", 2, "alt+right", "ab cd", 5},
        EditCase{"ab cd", 2, "ctrl+right", "ab cd", 5}, EditCase{"ab cd", 5, "alt+f", "ab cd", 5},
        EditCase{"ab\u2003cd", 0, "alt+f", "ab\u2003cd", 2},
        // line start and end
        EditCase{"abc", 2, "home", "abc", 0}, EditCase{"abc", 2, "ctrl+a", "abc", 0},
        EditCase{"abc", 1, "end", "abc", 3}, EditCase{"abc", 1, "ctrl+e", "abc", 3},
        // delete character forward
        EditCase{"abc", 1, "delete", "ac", 1}, EditCase{"abc", 1, "ctrl+d", "ac", 1},
        EditCase{"abc", 3, "delete", "abc", 3},
        // delete after / before the cursor
        EditCase{"abcd", 2, "ctrl+k", "ab", 2}, EditCase{"abcd", 2, "ctrl+u", "cd", 0},
        // delete word forward
        EditCase{"ab cd", 1, "alt+d", "a", 1},  // on the word's last letter: the next word goes too
        EditCase{"ab", 1, "alt+d", "a", 1}, EditCase{"ab cd", 1, "alt+delete", "a", 1},
        EditCase{"ab  cd", 0, "alt+d", "  cd", 0}, EditCase{"ab cd", 4, "alt+d", "ab c", 4},
        EditCase{"ab cd", 5, "alt+d", "ab cd", 5},
        // keys that reach the field and change nothing
        EditCase{"ab", 1, "ctrl+n", "ab", 1}, EditCase{"ab", 1, "ctrl+p", "ab", 1},
        EditCase{"ab", 1, "down", "ab", 1}, EditCase{"ab", 1, "up", "ab", 1},
        EditCase{"ab", 1, "f1", "ab", 1}, EditCase{"ab", 1, "insert", "ab", 1},
        EditCase{"ab", 1, "pgup", "ab", 1}, EditCase{"ab", 1, "ctrl+x", "ab", 1},
        // characters are inserted at the cursor, with Alt too
        EditCase{"ab", 1, "x", "axb", 2}, EditCase{"ab", 1, "alt+x", "axb", 2},
        EditCase{"ab", 2, "é", "abé", 3}));

// The inserted text after cleaning, for characters typed as one key.
TEST(Insertion, CleansControlCharactersLineBreaksTabsAndReplacementCharacters) {
  struct Case {
    std::u32string typed;
    std::string want;
  };
  const Case cases[] = {
      {U"a\tb\r\nc", "a b  c"},
      {std::u32string{U'x', 0, U'y'}, "xy"},  // NUL, as a key without a character gives
      {U"\x1b[A", "[A"},
      {U"a\x7f\x85\x9f"
       U"b",
       "ab"},
      {U"a\uFFFDb", "ab"},
      {U"\u00a0\u2028é", "\u00a0\u2028é"},  // white space that is not a control stays
  };
  for (const Case& c : cases) {
    auto [next, cmd] = focusedField().update(KeyMsg::chars(c.typed));
    EXPECT_EQ(next.value(), c.want);
    EXPECT_EQ(next.position(), plyfold::decodeUtf8(c.want).size());
  }
}

TEST(Insertion, FullFieldIgnoresATypedLetter) {
  const std::string full(256, 'x');
  auto [next, cmd] = focusedField(full, 100).update(key("a"));
  EXPECT_EQ(next.value(), full);
  EXPECT_EQ(next.position(), 100u);
}

TEST(Insertion, PasteKeepsWhatFitsUnderTheLimit) {
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>('a' + i % 26));
  auto [next, cmd] = focusedField().update(PasteMsg{text, std::nullopt});
  EXPECT_EQ(next.value(), text.substr(0, 256));
  EXPECT_EQ(next.position(), 256u);

  // In the middle of a value the room is what is left, and the cursor ends
  // after the last inserted character.
  auto [middle, cmd2] = focusedField("abcd", 2, 6).update(PasteMsg{"xyz", std::nullopt});
  EXPECT_EQ(middle.value(), "abxycd");
  EXPECT_EQ(middle.position(), 4u);
}

TEST(Insertion, LimitCountsCodePointsNotBytes) {
  auto [next, cmd] = focusedField("", 0, 3).update(PasteMsg{"éèêë", std::nullopt});
  EXPECT_EQ(next.value(), "éèê");
}

TEST(Insertion, NoLimitWhenTheLimitIsZero) {
  const std::string text(1000, 'z');
  auto [next, cmd] = focusedField("", 0, 0).update(PasteMsg{text, std::nullopt});
  EXPECT_EQ(next.value(), text);
}

TEST(Insertion, PasteAndBracketedKeyTextAreCleanedLikeTypedText) {
  auto [pasted, cmd] = focusedField().update(PasteMsg{"a\tb\r\nc\xff", std::nullopt});
  EXPECT_EQ(pasted.value(), "a b  c");  // the invalid byte decodes to U+FFFD and is dropped
  auto [bracketed, cmd2] = focusedField("<>", 1).update(KeyMsg::chars(U"p\nq", false, true));
  EXPECT_EQ(bracketed.value(), "<p q>");
  EXPECT_EQ(bracketed.position(), 4u);
}

TEST(Paste, CtrlVReadsTheClipboardOnlyWhenTheCommandRuns) {
  std::atomic<int> reads = 0;
  TextField field = focusedField("<>", 1);
  field.clipboard = [&reads] {
    ++reads;
    return PasteMsg{"clip\tboard", std::nullopt};
  };
  auto [afterKey, pasteCmd] = field.update(key("ctrl+v"));
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(afterKey.value(), "<>");
  EXPECT_EQ(afterKey.blinkTag(), field.blinkTag());
  ASSERT_TRUE(pasteCmd);

  Msg result = std::async(std::launch::async, pasteCmd).get();
  EXPECT_EQ(reads, 1);
  ASSERT_TRUE(std::holds_alternative<PasteMsg>(result));

  auto [afterPaste, blinkCmd] = afterKey.update(result);
  EXPECT_EQ(afterPaste.value(), "<clip board>");
  EXPECT_EQ(afterPaste.position(), 11u);
  EXPECT_FALSE(afterPaste.lastError());
}

TEST(Paste, FailedReadIsOnlyRecorded) {
  TextField field = focusedField("ab", 1);
  field.clipboard = [] { return PasteMsg{"", "the clipboard holds no text"}; };
  auto [afterKey, pasteCmd] = field.update(key("ctrl+v"));
  ASSERT_TRUE(pasteCmd);
  auto [afterPaste, cmd] = afterKey.update(pasteCmd());
  EXPECT_EQ(afterPaste.value(), "ab");
  EXPECT_EQ(afterPaste.position(), 1u);
  EXPECT_EQ(afterPaste.lastError(), "the clipboard holds no text");
  EXPECT_EQ(afterPaste.blinkTag(), field.blinkTag());
  EXPECT_FALSE(cmd);
}

TEST(Focus, UnfocusedFieldIgnoresEveryMessage) {
  TextField field = focusedField("ab cd", 2);
  field.blur();
  const int tag = field.blinkTag();
  const Msg messages[] = {
      key("x"),
      key("ctrl+w"),
      key("home"),
      key("ctrl+v"),
      PasteMsg{"text", std::nullopt},
      PasteMsg{"", "failure"},
      InitialBlinkMsg{},
      BlinkMsg{tag},
      BlinkMsg{tag + 1},
  };
  for (const Msg& msg : messages) {
    auto [next, cmd] = field.update(msg);
    EXPECT_EQ(next.value(), "ab cd");
    EXPECT_EQ(next.position(), 2u);
    EXPECT_FALSE(next.cursorShown());
    EXPECT_EQ(next.blinkTag(), tag);
    EXPECT_FALSE(next.lastError());
    EXPECT_FALSE(cmd) << "message index " << msg.index();
  }
}

TEST(Focus, FocusShowsTheCursorAndStartsAPeriodBlurHidesIt) {
  TextField field;
  EXPECT_FALSE(field.focused());
  EXPECT_FALSE(field.cursorShown());
  Cmd blink = field.focus();
  EXPECT_TRUE(field.focused());
  EXPECT_TRUE(field.cursorShown());
  EXPECT_EQ(field.blinkTag(), 1);
  EXPECT_TRUE(blink);

  field.blur();
  EXPECT_FALSE(field.focused());
  EXPECT_FALSE(field.cursorShown());
  EXPECT_EQ(field.blinkTag(), 1);
}

// A blink timer that only a cancel ends: it tells the test when a command has
// begun waiting, and runs out only after kHangLimit, so a cancel that never
// arrives shows up as a tick.
class CancelOnlyTimer {
 public:
  BlinkTimer timer() const {
    return [state = state_](BlinkPeriod& period, std::chrono::milliseconds) {
      {
        std::lock_guard lock(state->mutex);
        ++state->waiting;
      }
      state->changed.notify_all();
      return period.wait(std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit));
    };
  }
  bool waitUntilWaiting(int count) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kHangLimit, [&] { return state_->waiting >= count; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(Blink, MatchingTickFlipsThePhaseAndStartsANewPeriod) {
  TextField field = focusedField("ab", 1);
  const int tag = field.blinkTag();
  auto [hidden, cmd] = field.update(BlinkMsg{tag});
  EXPECT_FALSE(hidden.cursorShown());
  EXPECT_EQ(hidden.blinkTag(), tag + 1);
  EXPECT_TRUE(cmd);
  auto [shown, cmd2] = hidden.update(BlinkMsg{tag + 1});
  EXPECT_TRUE(shown.cursorShown());
  EXPECT_EQ(shown.blinkTag(), tag + 2);
  EXPECT_TRUE(cmd2);
}

TEST(Blink, StaleOrForeignTicksAndCancelledPeriodsAreIgnored) {
  TextField field = focusedField("ab", 1);
  const int tag = field.blinkTag();
  const Msg ignored[] = {BlinkMsg{tag - 1}, BlinkMsg{tag + 1}, BlinkCanceledMsg{},
                         WindowSizeMsg{80, 24}, MouseMsg{}};
  for (const Msg& msg : ignored) {
    auto [next, cmd] = field.update(msg);
    EXPECT_TRUE(next.cursorShown());
    EXPECT_EQ(next.blinkTag(), tag);
    EXPECT_FALSE(cmd) << "message index " << msg.index();
  }
}

TEST(Blink, InitialBlinkStartsAPeriodWithoutChangingThePhase) {
  Msg initial = TextField::initialBlink()();
  ASSERT_TRUE(std::holds_alternative<InitialBlinkMsg>(initial));
  TextField field = focusedField();
  auto [next, cmd] = field.update(initial);
  EXPECT_TRUE(next.cursorShown());
  EXPECT_EQ(next.blinkTag(), field.blinkTag() + 1);
  EXPECT_TRUE(cmd);
}

TEST(Blink, MovingTheCursorShowsItAndRestartsThePeriodEditsInPlaceDoNot) {
  TextField field = focusedField("abcd", 2);
  auto [hidden, unused] = field.update(BlinkMsg{field.blinkTag()});
  ASSERT_FALSE(hidden.cursorShown());
  const int tag = hidden.blinkTag();

  for (const char* moving : {"left", "right", "home", "alt+b", "backspace", "ctrl+u", "x"}) {
    auto [next, cmd] = hidden.update(key(moving));
    EXPECT_TRUE(next.cursorShown()) << moving;
    EXPECT_EQ(next.blinkTag(), tag + 1) << moving;
    EXPECT_TRUE(cmd) << moving;
  }
  for (const char* inPlace : {"delete", "ctrl+k", "ctrl+n", "f1"}) {
    auto [next, cmd] = hidden.update(key(inPlace));
    EXPECT_FALSE(next.cursorShown()) << inPlace;
    EXPECT_EQ(next.blinkTag(), tag) << inPlace;
    EXPECT_FALSE(cmd) << inPlace;
  }
}

TEST(Blink, NewPeriodCancelsTheWaitingOne) {
  CancelOnlyTimer timer;
  TextField field;
  field.blinkTimer = timer.timer();
  Cmd firstPeriod = field.focus();
  auto waiting = std::async(std::launch::async, firstPeriod);  // as the runtime runs it
  ASSERT_TRUE(timer.waitUntilWaiting(1));
  field.setValue("ab");
  auto [moved, cmd] = field.update(key("left"));
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(std::holds_alternative<BlinkCanceledMsg>(waiting.get()));

  // A period cancelled before its command ever ran also ends at once.
  auto [tick, next] = moved.update(BlinkMsg{moved.blinkTag()});
  EXPECT_TRUE(std::holds_alternative<BlinkCanceledMsg>(cmd()));
}

TEST(Blink, UncancelledPeriodWaits530MsThenTicksWithItsTagAndBlurDoesNotCancel) {
  InstantTimer timer;
  TextField field;
  field.blinkTimer = timer.timer();
  field.focus();
  auto [moved, cmd] = field.update(InitialBlinkMsg{});
  ASSERT_TRUE(cmd);
  moved.blur();  // blur leaves the pending period running

  Msg msg = cmd();
  ASSERT_TRUE(std::holds_alternative<BlinkMsg>(msg));
  EXPECT_EQ(std::get<BlinkMsg>(msg).tag, moved.blinkTag());
  EXPECT_EQ(*timer.lengths, std::vector<std::chrono::milliseconds>{530ms});
}

TEST(Blink, CopiesShareThePendingPeriod) {
  // Update returns a new state; the old copy's period is the one the new
  // state cancels, so a command from before the copy ends when the copy moves.
  TextField field = focusedField("ab", 2);
  auto [withPeriod, cmd] = field.update(InitialBlinkMsg{});
  ASSERT_TRUE(cmd);
  TextField copy = withPeriod;
  auto [moved, unused] = copy.update(key("left"));
  EXPECT_TRUE(std::holds_alternative<BlinkCanceledMsg>(cmd()));
}

// The timer fields use by default: a period runs out on the steady clock, and
// a cancel ends it early, whether it comes before or during the wait.
TEST(Blink, SteadyTimerRunsOutOrEndsAtTheCancel) {
  const BlinkTimer steady = steadyBlinkTimer();
  const auto longWait = std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit);
  BlinkPeriod runsOut;
  EXPECT_TRUE(steady(runsOut, 1ms));

  BlinkPeriod cancelledBefore;
  cancelledBefore.cancel();
  EXPECT_FALSE(steady(cancelledBefore, longWait));

  auto cancelledDuring = std::make_shared<BlinkPeriod>();
  auto waiting = std::async(std::launch::async, [&steady, cancelledDuring, longWait] {
    return steady(*cancelledDuring, longWait);
  });
  cancelledDuring->cancel();
  EXPECT_FALSE(waiting.get());
}

}  // namespace
}  // namespace tui
