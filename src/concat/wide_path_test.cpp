/*
 * Checks, on tables of literal strings and numbers, the functions that turn Windows paths into the
 * form the system gets, join and split them, and tell directories to walk from links. The
 * functions touch no file system, so the paths need not exist and the tests can run on any
 * platform. The tests share no state, and a table's failures print the input path or the case's
 * name.
 */
#include "concat/wide_path.h"

#include <gtest/gtest.h>

#include "base/utf.h"

namespace plyfold {
namespace {

TEST(WidePathTest, ExtendedLengthForm) {
  struct Case {
    std::u16string full;
    std::u16string extended;
  };
  // The trailing backslash goes in the second row but stays for a drive's root. "C:" becomes
  // "\\?\C:", which is 6 characters ending in a drive letter and a colon, so it gets a backslash
  // added. A share's root ends without one.
  const Case cases[] = {
      {u"C:\\work\\src", u"\\\\?\\C:\\work\\src"},
      {u"C:\\work\\src\\", u"\\\\?\\C:\\work\\src"},
      {u"C:\\", u"\\\\?\\C:\\"},
      {u"C:", u"\\\\?\\C:\\"},
      {u"\\\\server\\share\\dir", u"\\\\?\\UNC\\server\\share\\dir"},
      {u"\\\\server\\share\\", u"\\\\?\\UNC\\server\\share"},
      {u"\\\\?\\C:\\long", u"\\\\?\\C:\\long"},
      {u"\\\\?\\UNC\\server\\share\\x\\", u"\\\\?\\UNC\\server\\share\\x"},
      // A device path is literal only in the "\\?\" form; its full path is already normalised.
      {u"\\\\.\\D:\\x", u"\\\\?\\D:\\x"},
      {u"\\\\.\\D:\\", u"\\\\?\\D:\\"},
      {u"\\\\.\\UNC\\server\\share\\x\\", u"\\\\?\\UNC\\server\\share\\x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extendedLengthPath(c.full), c.extended) << utf16ToUtf8(c.full, LoneSurrogates::kKeep);
  }
}

// Typed paths go to the system as typed until their full path reaches the 260-character limit.
TEST(WidePathTest, TypedPathsPastThePathLimitGoInExtendedLengthForm) {
  // "C:\" is 3 characters, so 256 more give 259, the longest full path that still goes as typed.
  const std::u16string dir259 = u"C:\\" + std::u16string(256, u'd');  // 259 characters
  struct Case {
    std::u16string typed;
    std::u16string full;
    std::u16string expected;
  };
  // The length of the full path decides, not that of the typed one: "d" stays with 259 characters,
  // while "d\" has a full path of 260 and is replaced. The replacement is built from the full
  // path, so its trailing backslash is gone. An empty full path has length 0 and so leaves the
  // typed path.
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
    EXPECT_EQ(typedPathForSystem(c.typed, c.full), c.expected)
        << utf16ToUtf8(c.typed, LoneSurrogates::kKeep);
  }
}

TEST(WidePathTest, ChildAndParent) {
  EXPECT_EQ(childPath(u"\\\\?\\C:\\", u"a.txt"), u"\\\\?\\C:\\a.txt");
  EXPECT_EQ(childPath(u"\\\\?\\C:\\src", u"a.txt"), u"\\\\?\\C:\\src\\a.txt");

  struct Case {
    std::u16string path;
    std::u16string parent;
  };
  // A drive's root keeps its backslash as a parent, a share's root has none, and both are their
  // own parent, so repeated calls stop there.
  const Case cases[] = {
      {u"\\\\?\\C:\\src\\sub", u"\\\\?\\C:\\src"},
      {u"\\\\?\\C:\\src", u"\\\\?\\C:\\"},
      {u"\\\\?\\C:\\", u"\\\\?\\C:\\"},
      {u"\\\\?\\UNC\\server\\share\\dir\\sub", u"\\\\?\\UNC\\server\\share\\dir"},
      {u"\\\\?\\UNC\\server\\share\\dir", u"\\\\?\\UNC\\server\\share"},
      {u"\\\\?\\UNC\\server\\share", u"\\\\?\\UNC\\server\\share"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parentPath(c.path), c.parent) << utf16ToUtf8(c.path, LoneSurrogates::kKeep);
}

TEST(WidePathTest, OnlyDirectoriesThatAreNoLinksAreWalked) {
  struct Case {
    const char* name;
    uint32_t attributes;
    uint32_t tag;
    bool walked;
  };
  // A link needs the directory attribute 0x10, the reparse attribute 0x400 and the tag bit
  // 0x20000000 to be told from a directory. 0xA000000C and 0xA0000003 have that bit; 0x9000601A
  // lacks it, so that directory is walked. The last row lacks it too, but is refused for want of
  // 0x10.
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
