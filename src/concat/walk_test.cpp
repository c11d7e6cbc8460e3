#include "concat/walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "concat/testing/memory_file_system.h"

namespace plyfold {
namespace {

using memfs::MemoryFileSystem;
using memfs::MemoryNode;
using ::testing::ElementsAre;

// Records the walk: "dir:" + path for directories, path for other entries.
class Recorder : public WalkVisitor {
 public:
  Error visitFile(const WalkEntry& entry) override {
    visits.push_back(std::string(entry.path));
    names.push_back(std::string(entry.name));
    if (entry.path == failAt) return "stopped at " + failAt;
    return std::nullopt;
  }
  Error visitDirectory(std::string_view path) override {
    visits.push_back("dir:" + std::string(path));
    return std::nullopt;
  }
  std::vector<std::string> visits;
  std::vector<std::string> names;
  std::string failAt;
};

// The names are added out of order: the walk sorts each directory's names by bytes.
void addWorkedExample(MemoryFileSystem& fs) {
  fs.addFile("src/notes.md");
  fs.addFile("src/b.txt");
  fs.addFile("src/a.txt");
  fs.addFile("src/a/x.txt");
  fs.addFile("src/a/lib/y.txt");
  fs.addFile("src/a-b.txt");
  fs.addFile("src/C.txt");
  fs.addFile("src/\u00e9.txt");  // a non-ASCII byte sorts after every ASCII one
}

TEST(WalkTest, DepthFirstWithEachDirectorysNamesInByteOrder) {
  MemoryFileSystem fs;
  addWorkedExample(fs);
  Recorder recorder;
  ASSERT_EQ(walkTree(fs, "src", recorder, {PathStyle::kSlash}), std::nullopt);
  EXPECT_THAT(recorder.visits,
              ElementsAre("dir:src", "src/C.txt", "dir:src/a", "dir:src/a/lib", "src/a/lib/y.txt",
                          "src/a/x.txt", "src/a-b.txt", "src/a.txt", "src/b.txt", "src/notes.md",
                          "src/\u00e9.txt"));
  EXPECT_EQ(fs.openDirectories(), 0u);
}

TEST(WalkTest, WindowsPathsUseBackslashes) {
  MemoryFileSystem fs;
  addWorkedExample(fs);
  Recorder recorder;
  ASSERT_EQ(walkTree(fs, "src", recorder, {PathStyle::kWindows}), std::nullopt);
  EXPECT_THAT(recorder.visits,
              ElementsAre("dir:src", "src\\C.txt", "dir:src\\a", "dir:src\\a\\lib",
                          "src\\a\\lib\\y.txt", "src\\a\\x.txt", "src\\a-b.txt", "src\\a.txt",
                          "src\\b.txt", "src\\notes.md", "src\\\u00e9.txt"));
}

// A directory moved away while the walk is inside it: with its parent closed, the walk
// goes back through "..", which now leads elsewhere, and must notice that and go back by
// path, so the parent's remaining files are read from the parent. On that way back it never
// follows a link and goes on only in the directory it listed: the tree's owner may have put a
// link to a directory outside the tree, or another directory, in the parent's place.
TEST(WalkTest, ADirectoryMovedDuringTheWalkLeavesTheRestOfItsOldParentInPlace) {
  enum class AlsoDone { kNothing, kAncestorBecomesLink, kAncestorBecomesAnotherDirectory };
  class MovingReader : public WalkVisitor {
   public:
    MovingReader(MemoryFileSystem& fs, AlsoDone also) : fs_(fs), also_(also) {}
    Error visitFile(const WalkEntry& entry) override {
      std::unique_ptr<InputFile> in;
      if (Error failure = fs_.openFile(entry.directory, entry.openName, entry.path, in)) {
        return failure;
      }
      std::string content(64, '\0'), cause;
      content.resize(static_cast<size_t>(std::max(0L, in->read(content.data(), 64, cause))));
      visits.push_back(std::string(entry.path) + "=" + content);
      if (entry.path == "r/a/p/c/f.txt") {
        fs_.move("r/a/p/c", "r/a/q");
        if (also_ != AlsoDone::kNothing) fs_.move("r/a", "away");
        if (also_ == AlsoDone::kAncestorBecomesLink) fs_.addLink("r/a", "outside");
        if (also_ == AlsoDone::kAncestorBecomesAnotherDirectory) {
          fs_.addFile("r/a/p/z.txt", "new");
        }
      }
      return std::nullopt;
    }
    Error visitDirectory(std::string_view path) override {
      visits.push_back("dir:" + std::string(path));
      return std::nullopt;
    }
    std::vector<std::string> visits;

   private:
    MemoryFileSystem& fs_;
    const AlsoDone also_;
  };
  struct Case {
    AlsoDone also;
    Error failure;
    std::vector<std::string> visits;
  };
  const std::vector<std::string> untilTheMove = {"dir:r", "dir:r/a", "dir:r/a/p", "dir:r/a/p/c",
                                                 "r/a/p/c/f.txt=f"};
  const Case cases[] = {
      {.also = AlsoDone::kNothing,
       .failure = std::nullopt,
       .visits = {"dir:r", "dir:r/a", "dir:r/a/p", "dir:r/a/p/c", "r/a/p/c/f.txt=f",
                  "r/a/p/z.txt=p", "dir:r/a/q", "dir:r/a/q/c", "r/a/q/c/f.txt=f", "r/a/q/z.txt=q"}},
      // r/a/p, reached through the link, would be outside/p.
      {.also = AlsoDone::kAncestorBecomesLink,
       .failure = "open r/a: too many levels of symbolic links",
       .visits = untilTheMove},
      {.also = AlsoDone::kAncestorBecomesAnotherDirectory,
       .failure = "open r/a/p: replaced during the walk",
       .visits = untilTheMove},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.also));
    MemoryFileSystem fs;
    fs.addFile("r/a/p/c/f.txt", "f");
    fs.addFile("r/a/p/z.txt", "p");
    fs.addFile("r/a/q/z.txt", "q");
    fs.addFile("outside/p/z.txt", "secret");
    fs.addDirectory("away");
    MovingReader reader(fs, c.also);
    // Only the root and the deepest level open: r/a and r/a/p are closed when c moves.
    EXPECT_EQ(walkTree(fs, "r", reader, {PathStyle::kSlash, 2}), c.failure);
    EXPECT_EQ(reader.visits, c.visits);
    EXPECT_EQ(fs.openDirectories(), 0u);
  }
}

TEST(WalkTest, RootsAsTyped) {
  struct Case {
    const char* root;
    std::vector<std::string> visits;
  };
  const Case cases[] = {
      {".", {"dir:.", "a.txt", "link", "dir:sub", "sub/b.txt"}},
      {"./", {"dir:./", "a.txt", "link", "dir:sub", "sub/b.txt"}},
      {"./sub/..", {"dir:./sub/..", "a.txt", "link", "dir:sub", "sub/b.txt"}},
      {"/", {"dir:/", "/a.txt", "/link", "dir:/sub", "/sub/b.txt"}},
      {"sub//", {"dir:sub//", "sub/b.txt"}},
      {"./sub", {"dir:./sub", "sub/b.txt"}},
      // A root that is a file is visited alone, under the path exactly as given.
      {"./sub/b.txt", {"./sub/b.txt"}},
      // A link is an entry like a file, unless the root ends in a separator.
      {"link", {"link"}},
      {"link/", {"dir:link/", "link/b.txt"}},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.addFile("a.txt");
    fs.addFile("sub/b.txt");
    fs.addLink("link", "sub");
    Recorder recorder;
    EXPECT_EQ(walkTree(fs, c.root, recorder, {PathStyle::kSlash}), std::nullopt) << c.root;
    EXPECT_EQ(recorder.visits, c.visits) << c.root;
  }
}

TEST(WalkTest, RootFileIsMatchedByItsLastElement) {
  MemoryFileSystem fs;
  fs.addFile("sub/b.txt");
  Recorder recorder;
  ASSERT_EQ(walkTree(fs, "./sub/b.txt", recorder, {PathStyle::kSlash}), std::nullopt);
  EXPECT_THAT(recorder.names, ElementsAre("b.txt"));
}

TEST(WalkTest, LinksAreNeverDescended) {
  MemoryFileSystem fs;
  fs.addFile("top/real/f.txt");
  fs.addLink("top/alias", "top/real");
  Recorder recorder;
  ASSERT_EQ(walkTree(fs, "top", recorder, {PathStyle::kSlash}), std::nullopt);
  EXPECT_THAT(recorder.visits,
              ElementsAre("dir:top", "top/alias", "dir:top/real", "top/real/f.txt"));
}

TEST(WalkTest, TheFirstFailureEndsTheWalk) {
  struct Case {
    const char* name;
    void (*setUp)(MemoryFileSystem&);
    std::string failure;
    std::vector<std::string> visits;
  };
  const Case cases[] = {
      {"root missing", [](MemoryFileSystem&) {}, "lstat src: no such file or directory", {}},
      {"root cannot be listed",
       [](MemoryFileSystem& fs) { fs.find("src")->failList = "open src: permission denied"; },
       "open src: permission denied",
       {}},
      {"subdirectory cannot be listed",
       [](MemoryFileSystem& fs) { fs.find("src/b")->failList = "readdir src/b: i/o error"; },
       "readdir src/b: i/o error",
       {"dir:src", "src/a.txt"}},
      {"subdirectory cannot be opened",
       [](MemoryFileSystem& fs) { fs.find("src/b")->failOpen = "open src/b: permission denied"; },
       "open src/b: permission denied",
       {"dir:src", "src/a.txt"}},
      {"entry cannot be examined",
       [](MemoryFileSystem& fs) {
         MemoryNode* node = fs.find("src/b");
         node->kindUnknown = true;
         node->failExamine = "lstat src/b: no such file or directory";
       },
       "lstat src/b: no such file or directory",
       {"dir:src", "src/a.txt"}},
      {"visitor fails",
       [](MemoryFileSystem&) {},
       "stopped at src/b/c.txt",
       {"dir:src", "src/a.txt", "dir:src/b", "src/b/c.txt"}},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    if (std::string(c.name) != "root missing") {
      fs.addFile("src/a.txt");
      fs.addFile("src/b/c.txt");
      fs.addFile("src/b/d.txt");
      fs.addFile("src/e.txt");
    }
    c.setUp(fs);
    Recorder recorder;
    recorder.failAt = "src/b/c.txt";
    EXPECT_EQ(walkTree(fs, "src", recorder, {PathStyle::kSlash}), c.failure) << c.name;
    EXPECT_EQ(recorder.visits, c.visits) << c.name;
    EXPECT_EQ(fs.openDirectories(), 0u) << c.name;
  }
}

TEST(WalkTest, EntriesOfUnknownKindAreExamined) {
  MemoryFileSystem fs;
  fs.addFile("src/d/f.txt");
  fs.addFile("src/g.txt");
  fs.find("src/d")->kindUnknown = true;
  fs.find("src/g.txt")->kindUnknown = true;
  Recorder recorder;
  ASSERT_EQ(walkTree(fs, "src", recorder, {PathStyle::kSlash}), std::nullopt);
  EXPECT_THAT(recorder.visits, ElementsAre("dir:src", "dir:src/d", "src/d/f.txt", "src/g.txt"));
}

// The listing's kinds stand in for examining entries. Only a directory none of whose entries
// was opened has its first entry examined, which fails when the directory cannot be searched.
TEST(WalkTest, ListedKindsStandInForExaminations) {
  struct Opener : Recorder {
    Error visitFile(const WalkEntry& entry) override {
      if (entry.name.ends_with(".txt")) entry.examination.opened();
      return Recorder::visitFile(entry);
    }
  };
  for (bool denied : {false, true}) {
    MemoryFileSystem fs;
    fs.addFile("src/a.txt");
    fs.addFile("src/d/x.md");
    fs.addFile("src/d/y.md");
    fs.addFile("src/e/f/g.txt");
    fs.addFile("src/h.md");
    fs.find("src/d")->searchDenied = denied;
    Opener opener;
    const Error failure = walkTree(fs, "src", opener, {PathStyle::kSlash});
    if (denied) {
      EXPECT_EQ(failure, "lstat src/d/x.md: permission denied");
      EXPECT_THAT(opener.visits,
                  ElementsAre("dir:src", "src/a.txt", "dir:src/d", "src/d/x.md", "src/d/y.md"));
    } else {
      EXPECT_EQ(failure, std::nullopt);
      EXPECT_EQ(fs.entriesExamined(), 1u);  // src/d/x.md
    }
    EXPECT_EQ(fs.openDirectories(), 0u);
  }
}

// 10,000 levels, each holding the next level "d" and a file "z" after it: the walk goes all the
// way down, then visits every z on the way back up, so every closed ancestor is opened again.
TEST(WalkTest, TenThousandLevelsWithFewDirectoriesOpen) {
  constexpr int kDepth = 10000;
  // The root and the deepest level at least.
  for (size_t limit : {size_t{2}, size_t{3}, size_t{48}}) {
    MemoryFileSystem fs;
    std::string path = "r";
    MemoryNode* level = &fs.addDirectory("r");
    for (int i = 0; i < kDepth; ++i) {
      fs.addChild(*level, "z", MemoryNode::Type::kFile);
      level = &fs.addChild(*level, "d", MemoryNode::Type::kDirectory);
      path += "/d";
    }
    Recorder recorder;
    ASSERT_EQ(walkTree(fs, "r", recorder, {PathStyle::kSlash, limit}), std::nullopt);
    ASSERT_EQ(recorder.visits.size(), size_t{2 * kDepth + 1});
    EXPECT_EQ(recorder.visits[kDepth], "dir:" + path);
    std::string expected = path;
    for (int i = 0; i < kDepth; ++i) {
      expected.resize(expected.size() - 1);  // ".../d" to ".../z"
      expected += 'z';
      ASSERT_EQ(recorder.visits[kDepth + 1 + i], expected);
      expected.resize(expected.size() - 2);
    }
    EXPECT_LE(fs.mostOpenDirectories(), limit + 1);
    EXPECT_EQ(fs.openDirectories(), 0u);
    // Each level is opened once going down and at most once more coming back.
    EXPECT_LE(fs.directoriesOpened(), size_t{2 * kDepth + 1});
  }
}

}  // namespace
}  // namespace plyfold
