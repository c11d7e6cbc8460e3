// The job on a Windows disk: backslash paths, trees deeper than the 260-character path limit,
// names that Win32 paths would change, names beyond ASCII, the output inside the tree while it
// is open for writing, a hidden output, directories opened relative to their parent after the
// open-directory window has closed them, and the error texts.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/utf.h"
#include "concat/concatenate.h"
#include "concat/job.h"
#include "concat/testing/section.h"
#include "concat/wide_path.h"

namespace plyfold {
namespace {

// A fresh directory under the system's temporary directory, in extended-length form so that
// every helper below reaches deep and oddly named entries the same way the job does.
class WindowsDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    std::wstring dir = std::wstring(temp) + L"plyfold-concat-" +
                       std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(GetTickCount64());
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    root_ = utf16ToUtf8(std::u16string(dir.begin(), dir.end()), LoneSurrogates::kKeep);
    while (!root_.empty() && root_.back() == '\\') root_.pop_back();
  }
  void TearDown() override { removeTree(extended(root_)); }

  static std::wstring extended(const std::string& path) {
    const std::u16string units = extendedLengthPath(utf8ToUtf16(path, LoneSurrogates::kKeep));
    return std::wstring(units.begin(), units.end());
  }

  std::string at(const std::string& relative) const { return root_ + "\\" + relative; }

  // Writes a file below the root, making its directories; '\\' separates.
  void write(const std::string& relative, const std::string& content) const {
    for (size_t slash = relative.find('\\'); slash != std::string::npos;
         slash = relative.find('\\', slash + 1)) {
      CreateDirectoryW(extended(at(relative.substr(0, slash))).c_str(), nullptr);
    }
    const HANDLE file = CreateFileW(extended(at(relative)).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << relative;
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, content.size());
  }

  static std::string read(const std::string& path) {
    const HANDLE file =
        CreateFileW(extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<cannot open>";
    std::string content;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      content.append(buffer, got);
    }
    CloseHandle(file);
    return content;
  }

  static void removeTree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring child = path + L"\\" + name;
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          removeTree(child);
        } else {
          DeleteFileW(child.c_str());
        }
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
  }

  std::string root_;
};

TEST_F(WindowsDiskTest, SectionsInWalkOrderWithBackslashPaths) {
  write("src\\notes.md", "skip");
  write("src\\b.txt", "two");
  write("src\\a.txt", "one\n");
  write("src\\a\\lib\\y.txt", "y");
  write("src\\a-b.txt", "");
  write("src\\C.txt", "c\r\n");
  write("src\\dir.txt\\inner.txt", "in");  // a directory whose name matches is walked, not read
  const std::string src = at("src");
  for (const std::string& root : {src, src + "\\", src + "/"}) {
    ASSERT_EQ(concatenateFiles(root, ".txt", at("out"), false), std::nullopt) << root;
    EXPECT_EQ(read(at("out")),
              section(src + "\\C.txt", "c\r\n") + section(src + "\\a\\lib\\y.txt", "y") +
                  section(src + "\\a-b.txt", "") + section(src + "\\a.txt", "one\n") +
                  section(src + "\\b.txt", "two") + section(src + "\\dir.txt\\inner.txt", "in"))
        << root;
  }
}

// Deeper than 260 characters, with fewer directories held open than there are levels, so
// parents closed on the way down are opened again through ".." on the way up.
TEST_F(WindowsDiskTest, DeepTreesBeyondThePathLimit) {
  std::string relative = "deep";
  for (int level = 0; level < 24; ++level)
    relative += "\\level-of-the-tree-" + std::to_string(level);
  write(relative + "\\z.txt", "bottom");
  write("deep\\level-of-the-tree-0\\zz.txt", "after");
  ASSERT_GT(at(relative).size(), 500u);

  std::unique_ptr<FileSystem> fs = makeSystemFileSystem();
  JobOptions options;
  options.walk.openDirectoryLimit = 4;
  ASSERT_EQ(runConcatenation(*fs, at("deep"), ".txt", at("out"), false, options), std::nullopt);
  EXPECT_EQ(read(at("out")), section(at(relative + "\\z.txt"), "bottom") +
                                 section(at("deep\\level-of-the-tree-0\\zz.txt"), "after"));
}

// Names are passed on literally: trailing dots and blanks, and device names, which a Win32
// path would trim or turn into the device. So they are also below a root given as a device
// path ("\\.\C:\..."), which the system normalises like a Win32 path; the headers keep the
// root as typed.
TEST_F(WindowsDiskTest, NamesAreTakenLiterally) {
  write("odd\\dot.txt", "no dot");
  write("odd\\dot.txt.", "dot");
  write("odd\\blank.txt", "no blank");
  write("odd\\blank.txt ", "blank");
  write("odd\\dir.\\in.txt", "in a directory with a dot");
  write("odd\\con.txt", "not the console");
  write("odd\\nul.txt", "not the null device");
  write("odd\\\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80.txt", "utf-8");
  for (const std::string& root : {at("odd"), "\\\\.\\" + at("odd"), "\\\\?\\" + at("odd")}) {
    ASSERT_EQ(concatenateFiles(root, "", at("out"), false), std::nullopt) << root;
    EXPECT_EQ(read(at("out")),
              section(root + "\\blank.txt", "no blank") + section(root + "\\blank.txt ", "blank") +
                  section(root + "\\con.txt", "not the console") +
                  section(root + "\\dir.\\in.txt", "in a directory with a dot") +
                  section(root + "\\dot.txt", "no dot") + section(root + "\\dot.txt.", "dot") +
                  section(root + "\\nul.txt", "not the null device") +
                  section(root + "\\\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80.txt", "utf-8"))
        << root;
  }
}

// The output lies in the tree with a matching name: the job reads it through a second opening
// while writing it, and gets what it wrote before it.
TEST_F(WindowsDiskTest, TheOutputInsideTheTreeHoldsTheSectionsBeforeIt) {
  write("tree\\a.txt", "A");
  write("tree\\c.txt", "C");
  const std::string out = at("tree\\b.txt");
  ASSERT_EQ(concatenateFiles(at("tree"), ".txt", out, false), std::nullopt);
  const std::string first = section(at("tree\\a.txt"), "A");
  EXPECT_EQ(read(out), first + section(out, first) + section(at("tree\\c.txt"), "C"));
}

TEST_F(WindowsDiskTest, AnExistingOutputIsEmptiedAlsoWhenHiddenOrBeingRead) {
  write("in\\a.txt", "new");
  write("out.txt", "old content that is longer");
  ASSERT_TRUE(SetFileAttributesW(extended(at("out.txt")).c_str(), FILE_ATTRIBUTE_HIDDEN));
  // Someone reading the output meanwhile does not stop the job.
  const HANDLE reader =
      CreateFileW(extended(at("out.txt")).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const Error result = concatenateFiles(at("in"), ".txt", at("out.txt"), false);
  CloseHandle(reader);
  ASSERT_EQ(result, std::nullopt);
  EXPECT_EQ(read(at("out.txt")), section(at("in\\a.txt"), "new"));
}

TEST_F(WindowsDiskTest, ErrorTextsNameTheOperationAndThePath) {
  write("src\\a.txt", "a");
  struct Case {
    const char* name;
    std::string dir;
    std::string output;
    std::string prefix;  // the system's message follows
  };
  const Case cases[] = {
      {"missing root", at("missing"), at("out1"),
       "error walking the directory: GetFileAttributesEx " + at("missing") + ": "},
      {"missing root followed", at("missing") + "\\", at("out2"),
       "error walking the directory: CreateFile " + at("missing") + "\\: "},
      {"output in a missing directory", at("src"), at("nodir\\out"),
       "error creating output file: open " + at("nodir\\out") + ": "},
      {"output is a directory", at("src"), at("src"),
       "error creating output file: open " + at("src") + ": "},
  };
  for (const Case& c : cases) {
    const Error result = concatenateFiles(c.dir, ".txt", c.output, false);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(result->substr(0, c.prefix.size()), c.prefix) << c.name;
    EXPECT_GT(result->size(), c.prefix.size()) << c.name << ": no reason given";
    EXPECT_EQ(result->find('\n'), std::string::npos) << c.name;
  }
  EXPECT_EQ(read(at("out1")), "");  // created before the walk failed
}

}  // namespace
}  // namespace plyfold
