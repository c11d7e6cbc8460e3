#include "runtime/clipboard.h"

#include <gtest/gtest.h>

#include <string>

namespace tui {
namespace {

TEST(ClipboardTextToUtf8, ConvertsPairsReplacesLoneSurrogatesStopsAtNulAndLimit) {
  struct Case {
    std::u16string units;
    std::size_t maxUnits;
    std::string want;
  };
  const Case cases[] = {
      {u"plain é", 100, "plain é"},
      {u"\xD83D\xDE00!", 100, "\U0001F600!"},  // a surrogate pair is one character
      {u"a\xD83D"
       u"b",
       100, "a\uFFFDb"},  // high surrogate without its low one
      {u"a\xDE00"
       u"b",
       100, "a\uFFFDb"},                       // low surrogate on its own
      {u"a\xD83D", 100, "a\uFFFD"},            // high surrogate at the very end
      {u"\xDE00\xD83D", 100, "\uFFFD\uFFFD"},  // the wrong order is two lone ones
      {std::u16string(u"ab\0cd", 5), 100, "ab"},
      {u"abcdef", 4, "abcd"},
      {u"a\xD83D\xDE00", 2, "a\uFFFD"},  // the limit splits the pair
  };
  for (const Case& c : cases) EXPECT_EQ(clipboardTextToUtf8(c.units, c.maxUnits), c.want);
}

TEST(TruncateUtf8, CutsAtTheLimitWithoutSplittingACharacter) {
  struct Case {
    std::string text;
    std::size_t maxBytes;
    std::string want;
  };
  const Case cases[] = {
      {"abc", 5, "abc"}, {"abcdef", 3, "abc"}, {"aé", 2, "a"}, {"aé", 3, "aé"},
      {"a€b", 3, "a"},   {"a€b", 4, "a€"},     {"€", 0, ""},   {"\U0001F600x", 3, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(truncateUtf8(c.text, c.maxBytes), c.want) << c.text;
}

}  // namespace
}  // namespace tui
