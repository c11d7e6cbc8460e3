#include "cli/completion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "concat/testing/memory_file_system.h"
#include "support/expected_flags.h"

namespace plyfold {
namespace {

using Args = std::vector<std::string>;

const std::string kAllFlags = e2e::expectedFlagCompletions();

TEST(Completion, OnlyTheFirstWordAsksForIt) {
  EXPECT_TRUE(isCompletionRequest({"__complete"}));
  EXPECT_TRUE(isCompletionRequest({"__completeNoDesc", "-d", ""}));
  EXPECT_FALSE(isCompletionRequest({}));
  EXPECT_FALSE(isCompletionRequest({"x", "__complete"}));
  EXPECT_FALSE(isCompletionRequest({"-r", "__complete"}));
  EXPECT_FALSE(isCompletionRequest({"__completeX"}));
}

// Where the cursor is decides what is offered; the words before it are read as the parser
// reads them (groups, "=", a text flag taking the next word whatever it is, "--").
TEST(Completion, OffersFlagsOrHandsValuesToTheShell) {
  const struct {
    Args args;
    std::string want;
  } cases[] = {
      {.args = {"__complete", ""}, .want = kAllFlags + ":done\n"},
      {.args = {"__complete"}, .want = kAllFlags + ":done\n"},
      {.args = {"__complete", "-"}, .want = kAllFlags + ":done\n"},
      {.args = {"__completeNoDesc", "--r"}, .want = "--remove-spaces\n:done\n"},
      {.args = {"__completeNoDesc", "--"},
       .want = "--dir\n--ext\n--help\n--out\n--remove-spaces\n:done\n"},
      {.args = {"__complete", "-o"}, .want = "-o\tOutput file name (optional)\n:done\n"},
      {.args = {"__complete", "--x"}, .want = ":done\n"},
      {.args = {"__complete", "src"}, .want = ":done\n"},
      {.args = {"__complete", "--", "-"}, .want = ":done\n"},
      {.args = {"__completeNoDesc", "x", "-r", "--h"}, .want = "--help\n:done\n"},
      // A text flag's value: directories, files, or the suffixes (none in an empty tree).
      {.args = {"__complete", "-d", ""}, .want = ":dirs\n"},
      {.args = {"__complete", "--dir", "sr"}, .want = ":dirs\n"},
      {.args = {"__complete", "-rd", ""}, .want = ":dirs\n"},
      {.args = {"__complete", "-o", "-"}, .want = ":files\n"},
      {.args = {"__complete", "--dir=src", "--out", ""}, .want = ":files\n"},
      {.args = {"__complete", "-e", ""}, .want = ":done\n"},
      // The value was given already, so the cursor is on a new word.
      {.args = {"__completeNoDesc", "-d", "src", "--r"}, .want = "--remove-spaces\n:done\n"},
      {.args = {"__completeNoDesc", "-dsrc", "--r"}, .want = "--remove-spaces\n:done\n"},
      {.args = {"__completeNoDesc", "-e", "-o", "--r"}, .want = "--remove-spaces\n:done\n"},
      {.args = {"__completeNoDesc", "-d=", "--r"}, .want = "--remove-spaces\n:done\n"},
      // After "--" even -d is a positional word.
      {.args = {"__complete", "--", "-d", ""}, .want = ":done\n"},
      // A word the parser would refuse is passed over.
      {.args = {"__complete", "--foo", "-xd", "-d", ""}, .want = ":dirs\n"},
  };
  memfs::MemoryFileSystem fs;
  fs.addDirectory("empty");
  for (const auto& c : cases) {
    EXPECT_EQ(completionReply(c.args, fs), c.want) << ::testing::PrintToString(c.args);
  }
}

// A tree whose suffixes differ in number, with a hidden directory full of one suffix and a
// subdirectory with suffixes of its own.
void addTree(memfs::MemoryFileSystem& fs) {
  for (const char* name : {"b.cpp", "a.cpp", "c.cpp", "x.h", "y.h", "README.md", "Makefile", "end.",
                           "sub/z.md", "sub/deep/w.cc", "sub/deep/v.cc", "sub/deep/u.cc",
                           ".git/hooks/a.sample", ".git/hooks/b.sample", ".git/hooks/c.sample",
                           ".git/hooks/d.sample", ".git/hooks/e.sample", ".hidden.cfg"}) {
    fs.addFile(name);
  }
  fs.addFile("bad\n.na\tme");
  fs.addFile("odd.t\tx");
}

TEST(Completion, OffersTheSuffixesOfTheTreeMostFrequentFirst) {
  const struct {
    Args args;
    std::string want;
  } cases[] = {
      {.args = {"__complete", "-e", ""},
       .want = ".cc\t3 files\n.cpp\t3 files\n.h\t2 files\n.md\t2 files\n.cfg\t1 file\n:done\n"},
      {.args = {"__completeNoDesc", "--ext", ".c"}, .want = ".cc\n.cpp\n.cfg\n:done\n"},
      {.args = {"__completeNoDesc", "-d", "sub", "-e", ""}, .want = ".cc\n.md\n:done\n"},
      {.args = {"__completeNoDesc", "--dir=sub/deep", "-re", ""}, .want = ".cc\n:done\n"},
      {.args = {"__completeNoDesc", "-dsub", "-d", "sub/z.md", "-e", ""}, .want = ".md\n:done\n"},
      {.args = {"__completeNoDesc", "-d", "", "-e", ".h"}, .want = ".h\n:done\n"},
      {.args = {"__completeNoDesc", "-d", "missing", "-e", ""}, .want = ":done\n"},
      // A hidden directory is not entered, but one given as the directory is.
      {.args = {"__completeNoDesc", "-d", ".git", "-e", ""}, .want = ".sample\n:done\n"},
  };
  memfs::MemoryFileSystem fs;
  addTree(fs);
  for (const auto& c : cases) {
    EXPECT_EQ(completionReply(c.args, fs), c.want) << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ(fs.openDirectories(), 0u);
}

// The survey looks at a bounded number of entries, the top of the tree first: with room for
// four entries it sees the root's four names and never enters a, whose file would come first
// in a depth-first walk.
TEST(Completion, SuffixSurveyStopsAtItsEntryLimit) {
  memfs::MemoryFileSystem fs;
  for (const char* name : {"a/deep.first", "b.top", "c.top", "d.next", "e.late"}) fs.addFile(name);
  EXPECT_EQ(completionReply({"__completeNoDesc", "-e", ""}, fs, 4), ".top\n.next\n:done\n");
  EXPECT_EQ(completionReply({"__completeNoDesc", "-e", ""}, fs, 6),
            ".top\n.first\n.late\n.next\n:done\n");
  EXPECT_EQ(completionReply({"__completeNoDesc", "-e", ""}, fs, 0), ":done\n");
}

// The survey asks the file layer for no more entries than its budget still allows, so a huge
// directory is never read to its end; and it never asks for the whole listing.
TEST(Completion, SuffixSurveyReadsDirectoriesOnlyWithinItsBudget) {
  struct BudgetedFileSystem final : ForwardingFileSystem {
    using ForwardingFileSystem::ForwardingFileSystem;
    std::vector<size_t> asked;
    Error listDirectory(DirectoryHandle, std::string_view path, Listing&) override {
      return "whole listing of " + std::string(path);
    }
    Error listDirectoryStart(DirectoryHandle directory, std::string_view path, size_t enough,
                             Listing& out) override {
      asked.push_back(enough);
      return inner_.listDirectoryStart(directory, path, enough, out);
    }
  };
  memfs::MemoryFileSystem memory;
  for (const char* name : {"a.x", "b.x", "c.x", "d/e.y", "d/f.y", "d/g.z", "h.w"}) {
    memory.addFile(name);
  }
  BudgetedFileSystem fs(memory);
  EXPECT_EQ(completionReply({"__completeNoDesc", "-e", ""}, fs, 7), ".x\n.y\n.w\n:done\n");
  EXPECT_EQ(fs.asked, (std::vector<size_t>{7, 2}));  // five entries at the top, two left for d
}

// Names from a tree that someone else made: every suffix that can be read is offered as the
// word itself, however it would act on a command line; one that a shell would show as
// something else (or break the one-per-line reply) is not offered at all.
TEST(Completion, OffersHostileSuffixesVerbatimAndLeavesOutUnreadableOnes) {
  memfs::MemoryFileSystem fs;
  std::string offered[] = {
      ".$(touch PWNED)",
      ".`touch PWNED`",
      ".x;touch PWNED",
      ".x|touch PWNED",
      ".x&&touch PWNED",
      ".'q\"",
      ".a b",
      ".*",
      ".[a]?",
      ".~x",
      ".-x",
      ".\\x1b",
      ".caf\xc3\xa9",
  };
  const std::string leftOut[] = {
      ".a\tb",          ".a\nb",      ".a\rb",  ".a\x1b[31m",
      ".a\x7f",         ".a\xc2\x9b", ".a\xff", ".gpj\xe2\x80\xae",
      ".a\xe2\x81\xa6",
  };
  for (const std::string& suffix : offered) fs.addFile("a" + suffix);
  for (const std::string& suffix : leftOut) fs.addFile("b" + suffix);
  // One file each: in the byte order of the suffixes.
  std::sort(std::begin(offered), std::end(offered));
  std::string want;
  for (const std::string& suffix : offered) want += suffix + "\n";
  EXPECT_EQ(completionReply({"__completeNoDesc", "-e", ""}, fs), want + ":done\n");
}

}  // namespace
}  // namespace plyfold
