#include "base/message_stream.h"

#include <gtest/gtest.h>

#include "base/testing/string_messages.h"

namespace plyfold {
namespace {

TEST(MessageStream, EscapesOutsideTextOnATerminalOnly) {
  const std::string name = "a\x1b]0;PWNED\a\x1b[31mred.txt";
  StringMessages terminal(true);
  StringMessages pipe(false);
  EXPECT_EQ(terminal.stream().shown(name), R"(a\x1b]0;PWNED\a\x1b[31mred.txt)");
  EXPECT_EQ(pipe.stream().shown(name), name);
}

// A console is written whole UTF-8 sequences only: a write that ends inside one keeps its
// start back for the next.
TEST(CompleteUtf8Length, HoldsBackOnlyAnUnfinishedSequence) {
  const struct {
    std::string bytes;
    std::size_t complete;
  } cases[] = {
      {"", 0},
      {"plain\n", 6},
      {"caf\xc3", 3},
      {"caf\xc3\xa9", 5},
      {"\xe2\x82", 0},
      {"x\xe2\x82\xac", 4},
      {"x\xf0\x9f\x98", 1},
      {"x\xf0\x9f\x98\x80", 5},
      {"bad\xff", 4},          // never begins a sequence
      {"bad\x80\x80\x80", 6},  // continuations without a lead
      {"\xc3\xa9\x80", 3},     // one continuation too many
      {"\xc0", 1},             // overlong lead: never valid
  };
  for (const auto& c : cases) {
    EXPECT_EQ(completeUtf8Length(c.bytes), c.complete) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace plyfold
