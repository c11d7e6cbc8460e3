/*
 * Checks the lexical path functions against tables of typed paths and exact expected strings. One
 * parameterized test runs each root through both joinPath() and childPathPrefix() and demands the
 * same child paths from them, while two plain tests cover cleanPath() and baseName() directly. The
 * style is passed in with each case, so the Windows and slash rules are both exercised on whatever
 * system runs the tests, and no file needs to exist.
 */
#include "concat/path.h"

#include <gtest/gtest.h>

namespace plyfold {
namespace {

// Header paths of a.txt in the root and b.txt in its subdirectory sub, for each way of typing
// the root: childPathPrefix() is how the walk forms them, joinPath() the definition.
struct HeaderCase {
  PathStyle style;
  // Given as typed, before any cleaning; the two expected paths below are in cleaned form with the
  // style's own separator.
  const char* root;
  const char* fileInRoot;
  const char* fileInSub;
};

class HeaderPathTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderPathTest, ChildPathsAreJoinedAndCleaned) {
  const HeaderCase& c = GetParam();
  // Spelled out here because the library's own choice of separator is local to its source file.
  const char sep = c.style == PathStyle::kWindows ? '\\' : '/';
  EXPECT_EQ(joinPath(c.root, "a.txt", c.style), c.fileInRoot);
  // The second join starts from a cleaned path. For root "C:" this is "C:sub", no longer a bare
  // drive, so the next join does put in a separator and gives "C:sub\b.txt".
  const std::string sub = joinPath(c.root, "sub", c.style);
  EXPECT_EQ(joinPath(sub, "b.txt", c.style), c.fileInSub);

  // The walk's way: one prefix per directory, names appended.
  const std::string rootPrefix = childPathPrefix(c.root, c.style);
  EXPECT_EQ(rootPrefix + "a.txt", c.fileInRoot);
  EXPECT_EQ(rootPrefix + "sub" + sep + "b.txt", c.fileInSub);
  // Going down one level from an already cleaned directory must add exactly one separator and
  // alter nothing else, or prefixes would drift from the joined form as the walk gets deeper.
  EXPECT_EQ(childPathPrefix(rootPrefix + "sub", c.style), rootPrefix + "sub" + sep);
}

// Roots differ in whether a separator follows them: "C:" takes none and stays relative to the
// drive's current directory, while "\\?\D:" is longer than a bare drive and gets one. In "C:\..\x"
// the ".." sits at the root and is dropped, giving "C:\x".
INSTANTIATE_TEST_SUITE_P(
    Windows, HeaderPathTest,
    ::testing::Values(
        HeaderCase{PathStyle::kWindows, ".", "a.txt", "sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, ".\\", "a.txt", "sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "./", "a.txt", "sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "src", "src\\a.txt", "src\\sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "src\\", "src\\a.txt", "src\\sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "src/", "src\\a.txt", "src\\sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "./src", "src\\a.txt", "src\\sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "src/../lib", "lib\\a.txt", "lib\\sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "..", "..\\a.txt", "..\\sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "C:\\work\\src", "C:\\work\\src\\a.txt",
                   "C:\\work\\src\\sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "C:\\", "C:\\a.txt", "C:\\sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "C:", "C:a.txt", "C:sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "/", "\\a.txt", "\\sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "\\\\server\\share", "\\\\server\\share\\a.txt",
                   "\\\\server\\share\\sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "//server/share/", "\\\\server\\share\\a.txt",
                   "\\\\server\\share\\sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "C:\\..\\x", "C:\\x\\a.txt", "C:\\x\\sub\\b.txt"},
        // Device and long-path prefixes stay as typed: "\\?\D:" is not "\?\D:".
        HeaderCase{PathStyle::kWindows, "\\\\?\\D:\\src", "\\\\?\\D:\\src\\a.txt",
                   "\\\\?\\D:\\src\\sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "\\\\.\\D:\\src\\", "\\\\.\\D:\\src\\a.txt",
                   "\\\\.\\D:\\src\\sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "\\\\?\\D:\\", "\\\\?\\D:\\a.txt", "\\\\?\\D:\\sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "\\\\?\\D:", "\\\\?\\D:\\a.txt", "\\\\?\\D:\\sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "\\\\?\\UNC\\server\\share\\src",
                   "\\\\?\\UNC\\server\\share\\src\\a.txt",
                   "\\\\?\\UNC\\server\\share\\src\\sub\\b.txt"},
        HeaderCase{PathStyle::kWindows, "\\\\?\\Volume{1}\\src", "\\\\?\\Volume{1}\\src\\a.txt",
                   "\\\\?\\Volume{1}\\src\\sub\\b.txt"}));

// Here a backslash and a colon are ordinary name characters, so "C:" is a directory name and
// yields "C:/a.txt". In "../../x/.." the two leading ".." raise the floor to 5, so the last ".."
// removes only "x" and cannot eat into them.
INSTANTIATE_TEST_SUITE_P(
    Slash, HeaderPathTest,
    ::testing::Values(HeaderCase{PathStyle::kSlash, ".", "a.txt", "sub/b.txt"},
                      HeaderCase{PathStyle::kSlash, "./", "a.txt", "sub/b.txt"},
                      HeaderCase{PathStyle::kSlash, "src", "src/a.txt", "src/sub/b.txt"},
                      HeaderCase{PathStyle::kSlash, "src/", "src/a.txt", "src/sub/b.txt"},
                      HeaderCase{PathStyle::kSlash, "src//", "src/a.txt", "src/sub/b.txt"},
                      HeaderCase{PathStyle::kSlash, "./src", "src/a.txt", "src/sub/b.txt"},
                      HeaderCase{PathStyle::kSlash, "src/../lib", "lib/a.txt", "lib/sub/b.txt"},
                      HeaderCase{PathStyle::kSlash, "..", "../a.txt", "../sub/b.txt"},
                      HeaderCase{PathStyle::kSlash, "../../x/..", "../../a.txt", "../../sub/b.txt"},
                      HeaderCase{PathStyle::kSlash, "/work/src", "/work/src/a.txt",
                                 "/work/src/sub/b.txt"},
                      HeaderCase{PathStyle::kSlash, "/", "/a.txt", "/sub/b.txt"},
                      HeaderCase{PathStyle::kSlash, "/..", "/a.txt", "/sub/b.txt"},
                      HeaderCase{PathStyle::kSlash, "a\\b", "a\\b/a.txt", "a\\b/sub/b.txt"},
                      HeaderCase{PathStyle::kSlash, "C:", "C:/a.txt", "C:/sub/b.txt"}));

TEST(CleanPathTest, CleansLexically) {
  struct Case {
    PathStyle style;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {PathStyle::kSlash, "", "."},
      {PathStyle::kSlash, "a/./b/../../..", ".."},
      {PathStyle::kSlash, "/../a/..", "/"},
      {PathStyle::kSlash, "a//b///c/", "a/b/c"},
      {PathStyle::kSlash, "..a/.b/...", "..a/.b/..."},
      {PathStyle::kWindows, "C:", "C:."},
      {PathStyle::kWindows, "c:/a/../..", "c:\\"},
      {PathStyle::kWindows, "C:..\\a", "C:..\\a"},
      {PathStyle::kWindows, "\\\\server\\share", "\\\\server\\share"},
      {PathStyle::kWindows, "\\\\server\\share\\..\\x", "\\\\server\\share\\x"},
      {PathStyle::kWindows, "a/b\\c", "a\\b\\c"},
      // What follows a prefixed volume is cleaned; the volume itself never.
      {PathStyle::kWindows, "\\\\?\\D:\\a\\..\\..\\b\\.\\c", "\\\\?\\D:\\b\\c"},
      {PathStyle::kWindows, "\\\\.\\D:", "\\\\.\\D:"},
      {PathStyle::kWindows, "//?/d:/x", "\\\\?\\d:\\x"},
      {PathStyle::kWindows, "\\\\?\\unc\\server", "\\\\?\\unc\\server"},
      {PathStyle::kWindows, "\\\\.\\pipe\\..\\x", "\\\\.\\pipe\\x"},
      // Not a prefix: a server name that begins with a dot is not a share either.
      {PathStyle::kWindows, "\\\\.x\\y", "\\.x\\y"},
      // A relative path stays relative when its first element reads like a drive.
      {PathStyle::kWindows, ".\\y:", ".\\y:"},
      {PathStyle::kWindows, "a/../c:/x", ".\\c:\\x"},
      {PathStyle::kSlash, "a/../c:/x", "c:/x"},
  };
  // The input is streamed into the message so a failure names its row, which the loop would
  // otherwise hide.
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in, c.style), c.out) << c.in;
}

TEST(BaseNameTest, IsTheLastElement) {
  EXPECT_EQ(baseName("./notes.txt", PathStyle::kSlash), "notes.txt");
  EXPECT_EQ(baseName("notes.txt", PathStyle::kSlash), "notes.txt");
  // The same input is tried in both styles: the backslash belongs to the name in the first and
  // separates in the second.
  EXPECT_EQ(baseName("a\\notes.txt", PathStyle::kSlash), "a\\notes.txt");
  EXPECT_EQ(baseName("a\\notes.txt", PathStyle::kWindows), "notes.txt");
  // The drive is removed before the search for a separator, so a name directly after the colon is
  // still found.
  EXPECT_EQ(baseName("C:notes.txt", PathStyle::kWindows), "notes.txt");
  // Trailing separators go first; otherwise the element after the last one would be empty.
  EXPECT_EQ(baseName("dir/", PathStyle::kSlash), "dir");
  // The volume takes the first 6 characters, leaving "\notes.txt" to search.
  EXPECT_EQ(baseName("\\\\?\\D:\\notes.txt", PathStyle::kWindows), "notes.txt");
}

}  // namespace
}  // namespace plyfold
