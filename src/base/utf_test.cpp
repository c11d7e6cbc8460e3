#include "base/utf.h"

#include <gtest/gtest.h>

namespace plyfold {
namespace {

// File names keep a lone surrogate both ways.
TEST(WideTextTest, FileNamesConvertBothWays) {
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
    EXPECT_EQ(utf8ToUtf16(c.utf8, LoneSurrogates::kKeep), c.utf16) << c.utf8;
    EXPECT_EQ(utf16ToUtf8(c.utf16, LoneSurrogates::kKeep), c.utf8) << c.utf8;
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
  for (const Case& c : cases) {
    EXPECT_EQ(utf8ToUtf16(c.utf8, LoneSurrogates::kKeep), c.utf16) << c.utf8;
    EXPECT_EQ(utf8ToUtf16(c.utf8, LoneSurrogates::kReplace), c.utf16) << c.utf8;
    std::u32string decoded;
    for (char16_t unit : c.utf16) decoded.push_back(unit);
    EXPECT_EQ(decodeUtf8(c.utf8), decoded) << c.utf8;
  }
}

// Text to show or edit has no surrogates: a lone one, or its three-byte form, is U+FFFD.
TEST(WideTextTest, DisplayTextReplacesLoneSurrogates) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {u"\xD83D\xDE00!", "\U0001F600!"},
      {u"a\xD83D"
       u"b",
       "a\uFFFDb"},
      {u"a\xDE00", "a\uFFFD"},
      {u"\xDE00\xD83D", "\uFFFD\uFFFD"},  // the wrong order is two lone ones
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16ToUtf8(c.utf16, LoneSurrogates::kReplace), c.utf8);
  }
  EXPECT_EQ(utf8ToUtf16("a\xed\xa0\x80", LoneSurrogates::kReplace), u"a\ufffd\ufffd\ufffd");
  EXPECT_EQ(decodeUtf8("a\xed\xa0\x80"), U"a\ufffd\ufffd\ufffd");
  EXPECT_EQ(encodeUtf8(U"\U0001F600\u00e9"), "\xf0\x9f\x98\x80\xc3\xa9");
  EXPECT_EQ(encodeUtf8(std::u32string{char32_t(0xD800), char32_t(0x110000)}),
            "\xef\xbf\xbd\xef\xbf\xbd");
}

// A reader fed bytes across time waits for the rest of a character cut short, but not for the
// rest of one that is already wrong.
TEST(WideTextTest, ACharacterCutShortIsIncomplete) {
  using Status = DecodedCharacter::Status;
  struct Case {
    std::string bytes;
    Status status;
    char32_t codePoint;
    std::size_t length;
  };
  const Case cases[] = {
      {"a", Status::kValid, U'a', 1},
      {"\xe2\x86\x91z", Status::kValid, 0x2191, 3},
      {"\xe2\x86", Status::kIncomplete, 0xFFFD, 1},
      {"\xf0", Status::kIncomplete, 0xFFFD, 1},
      {"\xe2z", Status::kInvalid, 0xFFFD, 1},
      {"\x80", Status::kInvalid, 0xFFFD, 1},
      {"\xff", Status::kInvalid, 0xFFFD, 1},
  };
  for (const Case& c : cases) {
    const DecodedCharacter d = decodeUtf8Character(c.bytes);
    EXPECT_EQ(d.status, c.status) << c.bytes;
    EXPECT_EQ(d.codePoint, c.codePoint) << c.bytes;
    EXPECT_EQ(d.length, c.length) << c.bytes;
  }
}

TEST(UnicodeSpaceTest, WhiteSpacePropertyOnly) {
  for (char32_t c : std::u32string_view(
           U"\t\n\v\f\r \u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000")) {
    EXPECT_TRUE(isUnicodeSpace(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : std::u32string_view(U"a_\x1c\u200b\u180e\ufeff\u2060")) {
    EXPECT_FALSE(isUnicodeSpace(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace plyfold
