#include "base/utf16.h"

#include <gtest/gtest.h>

namespace plyfold {
namespace {

TEST(WideTextTest, ConvertsBothWays) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"src\\a.txt", u"src\\a.txt"},
      {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},
      {"\xe2\x86\x91", u"\u2191"},
      {"\xf0\x9f\x98\x80.txt", u"\U0001F600.txt"},  // a pair of surrogates
      // Unpaired surrogates, which Windows file names may hold, keep their own value.
      {"a\xed\xa0\x80"
       "b",
       std::u16string{u'a', char16_t(0xD800), u'b'}},
      {"\xed\xbf\xbf", std::u16string{char16_t(0xDFFF)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(WideTextTest, InvalidBytesBecomeOneReplacementEach) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"\xff", u"\ufffd"},
      {"a\x80z", u"a\ufffdz"},
      {"\xc0\xaf", u"\ufffd\ufffd"},            // overlong "/" must not become a separator
      {"\xe0\x80\xaf", u"\ufffd\ufffd\ufffd"},  // overlong in three bytes
      {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"\xe2\x86", u"\ufffd\ufffd"},                      // cut short at the end
      {"\xe2"
       "a",
       u"\ufffda"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
}

}  // namespace
}  // namespace plyfold
