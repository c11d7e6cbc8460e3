#include "concat/wide_path.h"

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

TEST(WidePathTest, ExtendedLengthForm) {
  struct Case {
    std::u16string full;
    std::u16string extended;
  };
  const Case cases[] = {
      {u"C:\\work\\src", u"\\\\?\\C:\\work\\src"},
      {u"C:\\work\\src\\", u"\\\\?\\C:\\work\\src"},
      {u"C:\\", u"\\\\?\\C:\\"},
      {u"C:", u"\\\\?\\C:\\"},
      {u"\\\\server\\share\\dir", u"\\\\?\\UNC\\server\\share\\dir"},
      {u"\\\\server\\share\\", u"\\\\?\\UNC\\server\\share"},
      {u"\\\\?\\C:\\long", u"\\\\?\\C:\\long"},
      {u"\\\\?\\UNC\\server\\share\\x\\", u"\\\\?\\UNC\\server\\share\\x"},
      {u"\\\\.\\D:\\x", u"\\\\.\\D:\\x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extendedLengthPath(c.full), c.extended) << utf16ToUtf8(c.full);
  }
}

// Typed paths go to the system as typed until their full path reaches the 260-character limit.
TEST(WidePathTest, TypedPathsPastThePathLimitGoInExtendedLengthForm) {
  const std::u16string dir259 = u"C:\\" + std::u16string(256, u'd');  // 259 characters
  struct Case {
    std::u16string typed;
    std::u16string full;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"src", u"C:\\work\\src", u"src"},
      {u"nul", u"\\\\.\\nul", u"nul"},
      {u"d", dir259, u"d"},
      {u"d\\", dir259 + u"\\", u"\\\\?\\" + dir259},
      {u"../out.txt", dir259 + u"\\out.txt", u"\\\\?\\" + dir259 + u"\\out.txt"},
      {u"//server/share/" + std::u16string(250, u's'),
       u"\\\\server\\share\\" + std::u16string(250, u's'),
       u"\\\\?\\UNC\\server\\share\\" + std::u16string(250, u's')},
      {u"\\\\?\\" + dir259 + u"\\x", u"\\\\?\\" + dir259 + u"\\x", u"\\\\?\\" + dir259 + u"\\x"},
      {u"lost", u"", u"lost"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typedPathForSystem(c.typed, c.full), c.expected) << utf16ToUtf8(c.typed);
  }
}

TEST(WidePathTest, ChildAndParent) {
  EXPECT_EQ(childPath(u"\\\\?\\C:\\", u"a.txt"), u"\\\\?\\C:\\a.txt");
  EXPECT_EQ(childPath(u"\\\\?\\C:\\src", u"a.txt"), u"\\\\?\\C:\\src\\a.txt");

  struct Case {
    std::u16string path;
    std::u16string parent;
  };
  const Case cases[] = {
      {u"\\\\?\\C:\\src\\sub", u"\\\\?\\C:\\src"},
      {u"\\\\?\\C:\\src", u"\\\\?\\C:\\"},
      {u"\\\\?\\C:\\", u"\\\\?\\C:\\"},
      {u"\\\\?\\UNC\\server\\share\\dir\\sub", u"\\\\?\\UNC\\server\\share\\dir"},
      {u"\\\\?\\UNC\\server\\share\\dir", u"\\\\?\\UNC\\server\\share"},
      {u"\\\\?\\UNC\\server\\share", u"\\\\?\\UNC\\server\\share"},
  };
  for (const Case& c : cases) EXPECT_EQ(parentPath(c.path), c.parent) << utf16ToUtf8(c.path);
}

TEST(WidePathTest, OnlyDirectoriesThatAreNoLinksAreWalked) {
  struct Case {
    const char* name;
    uint32_t attributes;
    uint32_t tag;
    bool walked;
  };
  const Case cases[] = {
      {"directory", 0x10, 0, true},
      {"hidden system directory", 0x10 | 0x02 | 0x04, 0, true},
      {"file", 0x20, 0, false},
      {"symbolic link to a directory", 0x10 | 0x400, 0xA000000C, false},
      {"junction", 0x10 | 0x400, 0xA0000003, false},
      {"symbolic link to a file", 0x20 | 0x400, 0xA000000C, false},
      {"directory kept in the cloud", 0x10 | 0x400, 0x9000601A, true},
      {"deduplicated file", 0x20 | 0x400, 0x80000013, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isDirectoryToWalk(c.attributes, c.tag), c.walked) << c.name;
}

}  // namespace
}  // namespace plyfold
