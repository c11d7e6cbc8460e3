#include "concat/job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>

#include "concat/compact.h"
#include "concat/testing/memory_file_system.h"
#include "concat/testing/section.h"

namespace plyfold {
namespace {

using memfs::MemoryFileSystem;
using memfs::MemoryNode;

// Output buffers from tiny to the real size: the bytes in the file and the failure texts must
// not depend on how writes are gathered.
const size_t kBufferSizes[] = {1, 5, 64, size_t{1} << 20};

// How the job may read: each file in turn, or read ahead in a window of one or several files
// (the listing then shows files as regular, with no inode number).
struct Reading {
  size_t window = 0;
  const char* name = "in turn";
};
const Reading kReadings[] = {{0, "in turn"}, {1, "read ahead 1"}, {3, "read ahead 3"}};

void readAs(MemoryFileSystem& fs, const Reading& reading) {
  fs.readAheadWindow = reading.window;
  fs.listRegular = reading.window > 0;
}

JobOptions withBuffer(size_t size) {
  JobOptions options;
  options.walk.style = PathStyle::kSlash;
  options.outputBuffer = size;
  options.readChunk = std::min<size_t>(size + 3, 256 << 10);
  options.kernelCopyThreshold = 100;  // the memory file system has no kernel copy
  return options;
}

TEST(JobTest, WritesOneSectionPerMatchingFileInWalkOrder) {
  for (const Reading& reading : kReadings) {
    for (size_t buffer : kBufferSizes) {
      MemoryFileSystem fs;
      readAs(fs, reading);
      fs.addFile("b.txt", "two");
      fs.addFile("a.txt", "one\n");
      fs.addFile("notes.md", "skip");
      fs.addFile("empty.txt", "");
      fs.addFile("dir.txt/inner.txt", "inner\r\n");
      fs.addFile("atxt", "no dot");
      fs.addFile("NOTES.TXT", "upper case");
      fs.addFile("bin.txt", std::string("\0\xff\n", 3));
      ASSERT_EQ(runConcatenation(fs, ".", ".txt", "out.md", false, withBuffer(buffer)),
                std::nullopt);
      EXPECT_EQ(fs.find("out.md")->content, section("a.txt", "one\n") + section("b.txt", "two") +
                                                section("bin.txt", std::string("\0\xff\n", 3)) +
                                                section("dir.txt/inner.txt", "inner\r\n") +
                                                section("empty.txt", ""))
          << "buffer " << buffer << ", " << reading.name;
      EXPECT_EQ(fs.openDirectories(), 0u);
    }
  }
}

TEST(JobTest, SuffixIsComparedByteForByte) {
  struct Case {
    const char* suffix;
    std::string output;
  };
  const Case cases[] = {
      {"txt", section("t/atxt", "1") + section("t/d/x.txt", "2")},
      {".txt", section("t/d/x.txt", "2")},
      {"", section("t/X.TXT", "0") + section("t/atxt", "1") + section("t/d/x.txt", "2")},
      {"x.txt", section("t/d/x.txt", "2")},
      {"long-suffix.txt", ""},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.addFile("t/atxt", "1");
    fs.addFile("t/d/x.txt", "2");
    fs.addFile("t/X.TXT", "0");
    ASSERT_EQ(runConcatenation(fs, "t", c.suffix, "out", false, withBuffer(64)), std::nullopt);
    EXPECT_EQ(fs.find("out")->content, c.output) << c.suffix;
  }
}

TEST(JobTest, CompactsEachContentWhenAsked) {
  const std::string big = "  lead\t\ting \r\n" + std::string(5000, 'x') + " \v \xE3\x80\x80\n\n";
  for (size_t buffer : kBufferSizes) {
    MemoryFileSystem fs;
    fs.addFile("a.txt", "one  two\n\tthree\n");
    fs.addFile("b.txt", " \n\t ");
    fs.addFile("c.txt", big);
    ASSERT_EQ(runConcatenation(fs, ".", ".txt", "out", true, withBuffer(buffer)), std::nullopt);
    EXPECT_EQ(fs.find("out")->content, section("a.txt", "one two three") + section("b.txt", "") +
                                           section("c.txt", removeTabsAndSpaces(big)))
        << "buffer " << buffer;
  }
}

TEST(JobTest, TrailingWhiteSpaceIsNeverWrittenToAnOutputThatCannotBeCutBack) {
  const std::string content = "x" + std::string(3000, '\v') + "y\n" + std::string(3000, '\v');
  for (size_t buffer : kBufferSizes) {
    MemoryFileSystem fs;
    fs.outputCanTruncate = false;  // the memory output throws if asked to cut back
    fs.addFile("a.txt", content);
    fs.addFile("b.txt", "z");
    ASSERT_EQ(runConcatenation(fs, ".", ".txt", "out", true, withBuffer(buffer)), std::nullopt);
    EXPECT_EQ(fs.find("out")->content,
              section("a.txt", "x" + std::string(3000, '\v') + "y") + section("b.txt", "z"))
        << "buffer " << buffer;
  }
}

// A section that fits the buffer reaches a pipe whole, though a compacted piece asks for more
// room than is left beside it (its slack): a stop then leaves no part of it.
TEST(JobTest, SectionThatFitsReachesAPipeWhole) {
  for (size_t buffer : {size_t{100}, size_t{128}, size_t{200}}) {
    MemoryFileSystem fs;
    fs.outputCanTruncate = false;
    fs.addFile("a.txt", std::string(60, 'a'));
    fs.addFile("b.txt", std::string(60, 'b'));
    volatile std::sig_atomic_t stop = 0;
    int reads = 0;  // the file comes in pieces of 7 bytes: the stop comes after 35 of them
    fs.find("b.txt")->onRead = [&] {
      if (++reads == 6) stop = 1;
    };
    JobOptions options = withBuffer(buffer);
    options.stop.flag = &stop;
    EXPECT_EQ(runConcatenation(fs, ".", ".txt", "out", true, options), kJobStopped);
    EXPECT_EQ(fs.find("out")->content, section("a.txt", std::string(60, 'a'))) << buffer;
  }
}

TEST(JobTest, RootThatIsAFile) {
  MemoryFileSystem fs;
  fs.addFile("sub/notes.txt", "n");
  ASSERT_EQ(runConcatenation(fs, "./sub/notes.txt", ".txt", "out", false), std::nullopt);
  EXPECT_EQ(fs.find("out")->content, section("./sub/notes.txt", "n"));
  ASSERT_EQ(runConcatenation(fs, "./sub/notes.txt", ".md", "out", false), std::nullopt);
  EXPECT_EQ(fs.find("out")->content, "");
}

// The output met inside the walk holds, as its content, every byte written before it.
TEST(JobTest, OutputInsideTheTreeIsReadAsWrittenSoFar) {
  for (const Reading& reading : kReadings) {
    for (size_t buffer : kBufferSizes) {
      for (bool compact : {false, true}) {
        for (bool writeAtOnce : {false, true}) {
          for (size_t delay : {size_t{0}, size_t{3}}) {
            MemoryFileSystem fs;
            readAs(fs, reading);
            // Read ahead, the output's own read may be seen back only while the walk writes out
            // what it read ahead before q: judged by the output's length then, not at the start
            // of that, it is the output's, and read again.
            if (delay > 0) fs.readAheadDelay = [delay] { return delay; };
            fs.addFile("a.txt", "A\n");
            fs.addFile("out.txt", "left over from an earlier run");
            fs.addLink("p.txt", "out.txt");  // the same file through a link
            // Before q is opened, files read ahead are written from memory: not the output's bytes.
            fs.addFile("q/y.txt", "Y");
            fs.addFile("z.txt", "Z");
            JobOptions options = withBuffer(buffer);
            // A clock on which every finished section has waited too long: each is written at once.
            uint64_t now = 0;
            if (writeAtOnce) options.clock = [&] { return now += 1000; };
            ASSERT_EQ(runConcatenation(fs, ".", ".txt", "out.txt", compact, options), std::nullopt);
            const std::string a = section("a.txt", compact ? "A" : "A\n");
            const std::string before = a + section("out.txt", compact ? removeTabsAndSpaces(a) : a);
            const std::string before2 =
                before + section("p.txt", compact ? removeTabsAndSpaces(before) : before);
            EXPECT_EQ(fs.find("out.txt")->content,
                      before2 + section("q/y.txt", "Y") + section("z.txt", "Z"))
                << "buffer " << buffer << " " << compact << " " << writeAtOnce << ", "
                << reading.name << ", back after " << delay;
          }
        }
      }
    }
  }
  MemoryFileSystem fs;
  fs.addFile("b.txt", "B");
  ASSERT_EQ(runConcatenation(fs, ".", ".txt", "a.txt", false), std::nullopt);
  EXPECT_EQ(fs.find("a.txt")->content, section("a.txt", "") + section("b.txt", "B"));
}

// The output reached under another name is read ahead with what it held then; before a
// directory the job writes out what the engine holds, but never those bytes as that file's
// content: the file is read again, as the output up to its own section.
TEST(JobTest, OutputUnderAnotherNameIsNotWrittenFromWhatWasReadAhead) {
  MemoryFileSystem fs;
  readAs(fs, {1, "read ahead 1"});
  fs.addFile("out");
  fs.addFile("a.txt", "A");
  fs.addFile("b.txt", "B");
  fs.addHardLink("c.txt", "out");  // read ahead once a's section is in the file
  fs.addFile("sub/d.txt", "D");
  JobOptions options = withBuffer(size_t{1} << 20);
  uint64_t now = 0;
  options.clock = [&] { return now += 1000; };  // every finished section is written at once
  ASSERT_EQ(runConcatenation(fs, ".", ".txt", "out", false, options), std::nullopt);
  const std::string ab = section("a.txt", "A") + section("b.txt", "B");
  EXPECT_EQ(fs.find("out")->content, ab + section("c.txt", ab) + section("sub/d.txt", "D"));
  EXPECT_GT(fs.readAheadTaken, 0u);
}

// Read ahead while a write behind the wait for a directory is still under way, the output's
// other name gives only what had landed: shorter than all that was handed to the file, it is
// still the output's, and is read again.
TEST(JobTest, OutputUnderAnotherNameReadAheadWhileAWriteBehindIsUnderWay) {
  MemoryFileSystem fs;
  readAs(fs, {3, "read ahead 3"});
  fs.outputWritesBehind = true;
  fs.writesBehindLandLate = true;
  fs.writesBehindReachTheFileLate = true;
  fs.addFile("out");
  fs.addFile("a.txt", "A");                     // handed behind the wait for b
  fs.addFile("b/x.txt", std::string(20, 'x'));  // handed behind the wait for c, as a lands
  fs.addDirectory("c");
  fs.addHardLink("d.txt", "out");  // read ahead while x's section is under way
  JobOptions options = withBuffer(size_t{1} << 20);
  options.clock = [] { return uint64_t{0}; };  // nothing is written for having waited
  ASSERT_EQ(runConcatenation(fs, ".", ".txt", "out", false, options), std::nullopt);
  const std::string ax = section("a.txt", "A") + section("b/x.txt", std::string(20, 'x'));
  EXPECT_EQ(fs.find("out")->content, ax + section("d.txt", ax));
  EXPECT_GT(fs.writesBehind, 1u);
}

// Every failure ends the job with its text, and the output holds what that failure leaves:
// the sections before it, plus part of a header or content for a failed write.
TEST(JobTest, FailuresAndWhatTheyLeaveInTheOutput) {
  const std::string first = section("src/a.txt", "alpha");
  struct Case {
    const char* name;
    void (*setUp)(MemoryFileSystem&);
    std::string failure;
    std::string output;
  };
  const Case cases[] = {
      {"root missing",
       [](MemoryFileSystem& fs) { fs.find("src")->failExamine = "lstat src: gone"; },
       "error walking the directory: lstat src: gone", ""},
      {"directory cannot be listed",
       [](MemoryFileSystem& fs) { fs.find("src/m")->failList = "open src/m: permission denied"; },
       "error walking the directory: open src/m: permission denied", first},
      {"entry cannot be examined",
       [](MemoryFileSystem& fs) {
         fs.find("src/m")->kindUnknown = true;
         fs.find("src/m")->failExamine = "lstat src/m: no such file or directory";
       },
       "error walking the directory: lstat src/m: no such file or directory", first},
      {"file cannot be opened",
       [](MemoryFileSystem& fs) {
         fs.find("src/m/b.txt")->failOpen = "open src/m/b.txt: permission denied";
       },
       "error walking the directory: error reading file src/m/b.txt: open src/m/b.txt: "
       "permission denied",
       first},
      {"file gone after the listing",
       [](MemoryFileSystem& fs) {
         MemoryNode* b = fs.find("src/m/b.txt");
         b->failOpen = "open src/m/b.txt: no such file or directory";
         b->failExamine = "lstat src/m/b.txt: no such file or directory";
       },
       "error walking the directory: lstat src/m/b.txt: no such file or directory", first},
      {"directory gone after the listing",
       [](MemoryFileSystem& fs) {
         MemoryNode* m = fs.find("src/m");
         m->failOpen = "open src/m: no such file or directory";
         m->failExamine = "lstat src/m: no such file or directory";
       },
       "error walking the directory: lstat src/m: no such file or directory", first},
      // Listed, but its entries cannot be examined, which the walk's steps do first.
      {"directory that cannot be searched",
       [](MemoryFileSystem& fs) { fs.find("src/m")->searchDenied = true; },
       "error walking the directory: lstat src/m/b.txt: permission denied", first},
      {"directory that cannot be searched, first name not matching",
       [](MemoryFileSystem& fs) {
         fs.addFile("src/m/a.md");
         fs.find("src/m")->searchDenied = true;
       },
       "error walking the directory: lstat src/m/a.md: permission denied", first},
      {"directory that cannot be searched, no name matching",
       [](MemoryFileSystem& fs) {
         MemoryNode* m = fs.find("src/m");
         m->children.front().first = "b.txt.orig";
         m->searchDenied = true;
       },
       "error walking the directory: lstat src/m/b.txt.orig: permission denied", first},
      // Examining the entry of no listed kind fails, but in turn the walk would have examined
      // a.md first, which fails the same way.
      {"directory that cannot be searched, an entry of no listed kind after the first",
       [](MemoryFileSystem& fs) {
         fs.addFile("src/m/a.md");
         fs.find("src/m/b.txt")->kindUnknown = true;
         fs.find("src/m")->searchDenied = true;
       },
       "error walking the directory: lstat src/m/a.md: permission denied", first},
      {"root that cannot be searched",
       [](MemoryFileSystem& fs) { fs.find("src")->searchDenied = true; },
       "error walking the directory: lstat src/a.txt: permission denied", ""},
      {"file fails midway",
       [](MemoryFileSystem& fs) {
         MemoryNode* b = fs.find("src/m/b.txt");
         b->failRead = "read src/m/b.txt: input/output error";
         b->readFailsAfter = 150;
       },
       "error walking the directory: error reading file src/m/b.txt: read src/m/b.txt: "
       "input/output error",
       first},
      {"link to a directory", [](MemoryFileSystem& fs) { fs.addLink("src/c.txt", "src/m"); },
       "error walking the directory: error reading file src/c.txt: read src/c.txt: is a "
       "directory",
       first},
      {"header cannot be written", [](MemoryFileSystem& fs) { fs.fullAt = 23 + 5; },
       "error walking the directory: error writing to output file: write out: no space left on "
       "device",
       first + "# src"},
      {"header cannot be written from its first byte", [](MemoryFileSystem& fs) { fs.fullAt = 23; },
       "error walking the directory: error writing to output file: write out: no space left on "
       "device",
       first},
      {"content cannot be written from its first byte",
       [](MemoryFileSystem& fs) { fs.fullAt = 23 + 18; },
       "error walking the directory: error writing file content to output file: write out: no "
       "space left on device",
       first + "# src/m/b.txt\n---\n"},
      {"content cannot be written", [](MemoryFileSystem& fs) { fs.fullAt = 23 + 18 + 100; },
       "error walking the directory: error writing file content to output file: write out: no "
       "space left on device",
       first + "# src/m/b.txt\n---\n" + std::string(100, 'b')},
      {"line feeds after the content cannot be written",
       [](MemoryFileSystem& fs) { fs.fullAt = 23 + 18 + 200 + 1; },
       "error walking the directory: error writing file content to output file: write out: no "
       "space left on device",
       first + "# src/m/b.txt\n---\n" + std::string(200, 'b') + "\n"},
      // Written behind the wait for src/m, the first section lands only in part: the rest is
      // written again the ordinary way, so the failure is named after the content it hits.
      {"content of the first section cannot be written",
       [](MemoryFileSystem& fs) { fs.fullAt = 16 + 2; },
       "error walking the directory: error writing file content to output file: write out: no "
       "space left on device",
       first.substr(0, 16 + 2)},
      {"first byte cannot be written", [](MemoryFileSystem& fs) { fs.fullAt = 0; },
       "error walking the directory: error writing to output file: write out: no space left on "
       "device",
       ""},
      {"a file fails before a directory does",
       [](MemoryFileSystem& fs) {
         fs.find("src/a.txt")->failOpen = "open src/a.txt: permission denied";
         fs.find("src/m")->failList = "open src/m: permission denied";
       },
       "error walking the directory: error reading file src/a.txt: open src/a.txt: permission "
       "denied",
       ""},
      {"a later file fails too",
       [](MemoryFileSystem& fs) {
         fs.find("src/m/b.txt")->failOpen = "open src/m/b.txt: permission denied";
         fs.find("src/z.txt")->failOpen = "open src/z.txt: permission denied";
       },
       "error walking the directory: error reading file src/m/b.txt: open src/m/b.txt: "
       "permission denied",
       first},
  };
  // Written behind the waits for directories or not, the same failure at the same byte; also
  // when such a write is still under way at the checks between entries.
  size_t writesBehind = 0;
  for (const auto& [behind, late] : {std::pair{false, false}, {true, false}, {true, true}}) {
    for (const Reading& reading : kReadings) {
      for (size_t buffer : kBufferSizes) {
        for (const Case& c : cases) {
          SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffer) + ", " +
                       reading.name + (behind ? ", written behind" : "") +
                       (late ? ", landing late" : ""));
          MemoryFileSystem fs;
          readAs(fs, reading);
          fs.outputWritesBehind = behind;
          fs.writesBehindLandLate = late;
          fs.addFile("src/a.txt", "alpha");                  // a section of 23 bytes
          fs.addFile("src/m/b.txt", std::string(200, 'b'));  // header 18 bytes, content 202
          fs.addFile("src/z.txt", "zeta");
          c.setUp(fs);
          EXPECT_EQ(runConcatenation(fs, "src", ".txt", "out", false, withBuffer(buffer)),
                    c.failure);
          EXPECT_EQ(fs.find("out")->content, c.output);
          EXPECT_EQ(fs.openDirectories(), 0u);
          writesBehind += fs.writesBehind;
        }
      }
    }
  }
  EXPECT_GT(writesBehind, 0u);
}

// Files read ahead are written in walk order, from the bytes the engine fetched while the walk
// went on; one whose content the engine left (too large, or failing) is read in its turn, and
// the first failure in walk order ends the job with nothing after it in the output. So it is
// when the engine keeps only a few files in flight and asks for its whole window midway.
TEST(JobTest, ReadAheadWritesInWalkOrderAndStopsAtTheFirstFailure) {
  const auto content = [](int i) { return "content " + std::to_string(i) + "\n"; };
  const auto name = [](int i) {
    return "d" + std::to_string(i / 5) + "/f" + std::to_string(i % 5) + ".txt";
  };
  constexpr int kFiles = 30;
  constexpr int kLeadGrowsAt = 11;
  for (const size_t window : {1, 4, 16}) {
    for (const size_t lead : {size_t{0}, size_t{3}}) {
      for (const int failing : {-1, 0, 7, 22}) {
        for (const size_t buffer : {size_t{1}, size_t{1} << 20}) {
          SCOPED_TRACE("window " + std::to_string(window) + ", lead " + std::to_string(lead) +
                       ", failing " + std::to_string(failing) + ", buffer " +
                       std::to_string(buffer));
          MemoryFileSystem fs;
          readAs(fs, {window, "read ahead"});
          fs.readAheadLead = lead;
          std::string expected;
          for (int i = 0; i < kFiles; ++i) {
            // Every sixth file is too large for a slot, so it is read in its turn.
            const std::string bytes = i % 6 == 5 ? std::string(100, 'x') : content(i);
            MemoryNode& file = fs.addFile("t/" + name(i), bytes);
            if (i == failing) file.failRead = "read t/" + name(i) + ": input/output error";
            if (i == kLeadGrowsAt) file.onRead = [&fs] { fs.readAheadLead = 0; };
            if (failing < 0 || i < failing) expected += section("t/" + name(i), bytes);
          }
          // A directory after the failing file that cannot be listed: its failure comes later.
          fs.addFile("t/d9/z.txt", "z").parent->failList = "open t/d9: permission denied";
          const std::string failure =
              failing < 0 ? "error walking the directory: open t/d9: permission denied"
                          : "error walking the directory: error reading file t/" + name(failing) +
                                ": read t/" + name(failing) + ": input/output error";
          EXPECT_EQ(runConcatenation(fs, "t", ".txt", "out", false, withBuffer(buffer)), failure);
          EXPECT_EQ(fs.find("out")->content, expected);
          EXPECT_EQ(fs.openDirectories(), 0u);
          if (buffer == 1 && failing < 0 && window < 16) {
            // Files started once the output on disk is longer than they are are written from the
            // bytes read ahead (the first window's files are opened again: see the job).
            EXPECT_GT(fs.readAheadTaken, size_t{kFiles / 2});
            EXPECT_LT(fs.filesOpened, size_t{kFiles / 2});
          }
        }
      }
    }
  }
}

// A job told to stop (by a signal, in the program) ends at a section boundary: every section
// it finished is in the output, the one it had begun is not, whatever the buffer; so does an
// output that cannot be cut back, which gets whole sections while they fit in the buffer.
TEST(JobTest, StopsAtASectionBoundary) {
  struct Case {
    const char* stopWhileReading;
    const char* output;
    // Read ahead, the stop comes as the job takes the file's bytes; when it writes its section
    // from them (all in hand), that section is finished and the job stops before the next.
    const char* outputReadAhead;
  };
  const Case cases[] = {{"a.txt", "", "a.txt"},
                        {"b.txt", "a.txt", "a.txt b.txt"},
                        {"c.txt", "a.txt b.txt", "a.txt b.txt c.txt"}};
  size_t stopsAfterSectionsReadAhead = 0;
  for (const Reading& reading : kReadings) {
    for (size_t buffer : kBufferSizes) {
      for (bool compact : {false, true}) {
        for (bool canTruncate : {true, false}) {
          if (!canTruncate && buffer < 100) continue;  // sections of 76 bytes do not fit
          for (const Case& c : cases) {
            for (bool directoryAfterC : {false, true}) {
              MemoryFileSystem fs;
              readAs(fs, reading);
              fs.outputCanTruncate = canTruncate;
              for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
                fs.addFile(name, std::string(60, *name));
              // Before it is opened the walk writes out what it read ahead: a stop ends that too.
              if (directoryAfterC) fs.addDirectory("cc");
              volatile std::sig_atomic_t stop = 0;
              fs.find(c.stopWhileReading)->onRead = [&] { stop = 1; };
              JobOptions options = withBuffer(buffer);
              options.stop.flag = &stop;
              EXPECT_EQ(runConcatenation(fs, ".", ".txt", "out", compact, options), kJobStopped);
              const auto sections = [](std::string_view names) {
                std::string expected;
                for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
                  if (names.find(name) != std::string_view::npos) {
                    expected += section(name, std::string(60, *name));
                  }
                }
                return expected;
              };
              const std::string& out = fs.find("out")->content;
              EXPECT_TRUE(out == sections(c.output) ||
                          (reading.window > 0 && out == sections(c.outputReadAhead)))
                  << out << "\nbuffer " << buffer << (compact ? " compact" : "")
                  << (canTruncate ? "" : " pipe") << " stop in " << c.stopWhileReading << ", "
                  << reading.name << (directoryAfterC ? ", directory after c.txt" : "");
              if (out != sections(c.output)) ++stopsAfterSectionsReadAhead;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(stopsAfterSectionsReadAhead, 0u);
}

// A stop that comes while the job waits for the engine ends that wait, and the job stops
// there: the file waited for is not opened and read in turn instead.
TEST(JobTest, StopWhileWaitingForTheEngineOpensNoFile) {
  for (const Reading& reading : {kReadings[1], kReadings[2]}) {
    for (size_t buffer : kBufferSizes) {
      SCOPED_TRACE(std::string(reading.name) + ", buffer " + std::to_string(buffer));
      MemoryFileSystem fs;
      readAs(fs, reading);
      fs.addFile("a.txt", "A");
      fs.addFile("b.txt", "B").slowToFetch = true;
      fs.addFile("c.txt", "C");
      volatile std::sig_atomic_t stop = 0;
      fs.readAheadStop.flag = &stop;
      fs.onReadAheadWaitFor = [&](const MemoryNode&) { stop = 1; };
      JobOptions options = withBuffer(buffer);
      options.stop.flag = &stop;
      EXPECT_EQ(runConcatenation(fs, ".", ".txt", "out", false, options), kJobStopped);
      EXPECT_EQ(fs.find("out")->content, section("a.txt", "A"));
      EXPECT_TRUE(fs.readAheadSaidStopped);
      EXPECT_EQ(fs.filesOpened, 0u);
    }
  }
}

// Finished sections never wait in memory while the job waits: before a file is opened and read
// in turn, before a directory is listed and before the job waits for a file the read-ahead has
// not fetched yet, the output holds every section finished. Where nothing waits (files read
// ahead and fetched), sections are gathered, and written once they have waited the longest wait
// on the job's clock; the section being read is never written early.
TEST(JobTest, FinishedSectionsNeverWaitInMemoryWhileTheJobWaits) {
  const std::string a = section("a.txt", "A"), b = section("b.txt", std::string(40, 'b'));
  const std::string c = section("c.txt", "C"), d = section("sub/d.txt", "D");
  struct Case {
    const char* name;
    Reading reading;
    const char* slow = nullptr;  // read ahead, this file is not fetched when its turn comes
    size_t lead = 0;             // files the engine keeps in flight (the whole window when 0)
    uint64_t advance = 0;        // the clock moves on by this much while b.txt is read
    std::string seenAtB, seenAtC, seenAtSub;
  };
  const Case cases[] = {
      {.name = "in turn: written before every open and listing",
       .reading = {0, "in turn"},
       .seenAtB = a,
       .seenAtC = a + b,
       .seenAtSub = a + b + c},
      {.name = "fetched: gathered until a directory may wait",
       .reading = {3, "read ahead"},
       .seenAtB = "",
       .seenAtC = "",
       .seenAtSub = a + b + c},
      {.name = "fetched: written once old enough",
       .reading = {3, "read ahead"},
       .advance = 100,
       .seenAtB = "",
       .seenAtC = a + b,
       .seenAtSub = a + b + c},
      {.name = "fetched: not yet old enough",
       .reading = {3, "read ahead"},
       .advance = 99,
       .seenAtB = "",
       .seenAtC = "",
       .seenAtSub = a + b + c},
      {.name = "not fetched: written before the wait",
       .reading = {3, "read ahead"},
       .slow = "c.txt",
       .seenAtB = "",
       .seenAtC = a + b,
       .seenAtSub = a + b},
      // One file in flight: b.txt is waited for as c.txt joins, with a's section finished.
      {.name = "not fetched in the walk: written before the wait",
       .reading = {3, "read ahead"},
       .slow = "b.txt",
       .lead = 1,
       .seenAtB = a,
       .seenAtC = a,
       .seenAtSub = a + b + c},
  };
  // Handed to the file to be written behind the wait, the bytes are there all the same.
  for (const Case& k : cases) {
    for (const auto& [canTruncate, behind] :
         {std::pair{true, false}, {false, false}, {true, true}}) {
      SCOPED_TRACE(std::string(k.name) + (canTruncate ? "" : ", pipe") +
                   (behind ? ", written behind" : ""));
      MemoryFileSystem fs;
      readAs(fs, k.reading);
      fs.readAheadSlot = 64;
      fs.readAheadLead = k.lead;
      fs.outputCanTruncate = canTruncate;
      fs.outputWritesBehind = behind;
      fs.addFile("a.txt", "A");
      fs.addFile("b.txt", std::string(40, 'b'));
      fs.addFile("c.txt", "C");
      fs.addFile("sub/d.txt", "D");
      if (k.slow) fs.find(k.slow)->slowToFetch = true;
      uint64_t now = 1000;
      std::string seenAtB, seenAtC, seenAtSub;
      fs.find("b.txt")->onRead = [&] {
        if (now == 1000) seenAtB = fs.find("out")->content;
        now = 1000 + k.advance;
      };
      fs.find("c.txt")->onRead = [&] { seenAtC = fs.find("out")->content; };
      fs.onReadAheadWaitFor = [&](const MemoryNode&) { seenAtC = fs.find("out")->content; };
      fs.find("sub")->onRead = [&] { seenAtSub = fs.find("out")->content; };
      JobOptions options = withBuffer(size_t{1} << 20);
      options.clock = [&] { return now; };
      ASSERT_EQ(runConcatenation(fs, ".", ".txt", "out", false, options), std::nullopt);
      EXPECT_EQ(seenAtB, k.seenAtB);
      EXPECT_EQ(seenAtC, k.seenAtC);
      // Read ahead, a, b and c wait in the queue when the walk comes to sub: those the engine
      // has fetched are written before sub is opened, the one it has not keeps its turn.
      EXPECT_EQ(seenAtSub, k.seenAtSub);
      EXPECT_EQ(fs.find("out")->content, a + b + c + d);
      if (behind) {
        EXPECT_GT(fs.writesBehind, 0u);
      }
    }
  }
}

// Some waits may last for ever (a hung network or FUSE mount) and end only when the process
// does. Before each such wait the output holds every section of the files that come before it
// in walk order, whatever was read ahead or gathered, and then the stop's signals may end the
// process; while they may, nothing is written, and what the output holds is exactly whole
// sections. A stop in such a wait keeps those sections.
TEST(JobTest, WaitsThatMayHangBeginWithEveryEarlierSectionWritten) {
  const std::string a = section("a.txt", "A"), b = section("b.txt", std::string(40, 'b'));
  const std::string c = section("m/c.txt", std::string(30, 'c')), d = section("m/s/d.txt", "D");
  const std::string z = section("z.txt", "Z");
  const std::string boundaries[] = {"", a, a + b, a + b + c, a + b + c + d, a + b + c + d + z};
  // What the output must hold when a wait for each path begins.
  const std::map<std::string, std::string> before = {
      {"m", a + b}, {"m/c.txt", a + b}, {"m/s", a + b + c}, {"m/s/d.txt", a + b + c}};

  // Records what the job lets the signals do, and checks the output each time.
  class Signals final : public StopSignals {
   public:
    explicit Signals(const std::string& output) : output_(output) {}
    void endProcessAtOnce(bool atOnce) override {
      if (atOnce) {
        EXPECT_FALSE(atOnce_);
        heldWhenSet_ = output_;
        ++times;
      } else {
        EXPECT_TRUE(atOnce_);
        EXPECT_TRUE(output_ == heldWhenSet_) << "written while the signals ended the process";
      }
      atOnce_ = atOnce;
    }
    bool atOnce() const { return atOnce_; }
    const std::string& heldWhenSet() const { return heldWhenSet_; }
    size_t times = 0;

   private:
    const std::string& output_;
    bool atOnce_ = false;
    std::string heldWhenSet_;
  };

  for (const bool stopInList : {false, true}) {
    for (const Reading& reading : kReadings) {
      for (size_t buffer : kBufferSizes) {
        for (bool canTruncate : {true, false}) {
          if (!canTruncate && buffer < 100) continue;  // sections do not fit
          SCOPED_TRACE(std::string(reading.name) + ", buffer " + std::to_string(buffer) +
                       (canTruncate ? "" : ", pipe") + (stopInList ? ", stop in m/s" : ""));
          MemoryFileSystem fs;
          readAs(fs, reading);
          fs.outputCanTruncate = canTruncate;
          // Not fetched when the walk reaches m: the drain before an ordinary directory wait
          // would leave it to its turn.
          fs.addFile("a.txt", "A").slowToFetch = true;
          fs.addFile("b.txt", std::string(40, 'b'));
          fs.addFile("m/c.txt", std::string(30, 'c'));
          fs.addFile("m/s/d.txt", "D");
          fs.addFile("z.txt", "Z");
          fs.find("m")->mayHang = true;
          fs.find("m/s")->mayHang = true;
          fs.addFile("out");
          const std::string& output = fs.find("out")->content;
          Signals signals(output);
          volatile std::sig_atomic_t stop = 0;
          size_t waits = 0;
          fs.duringWaitThatMayHang = [&](std::string_view path) {
            ++waits;
            EXPECT_TRUE(signals.atOnce()) << path;
            const auto expected = before.find(std::string(path));
            if (expected != before.end()) {
              EXPECT_TRUE(output == expected->second) << path << ": " << output.size();
            }
            if (stopInList && path == "m/s") stop = 1;
          };
          fs.hangStop.flag = &stop;
          fs.readAheadStop.flag = &stop;
          JobOptions options = withBuffer(buffer);
          options.stop.flag = &stop;
          options.stop.signals = &signals;
          const Error result = runConcatenation(fs, ".", ".txt", "out", false, options);
          EXPECT_EQ(result, stopInList ? Error(kJobStopped) : std::nullopt);
          EXPECT_EQ(output, stopInList ? a + b + c : a + b + c + d + z);
          EXPECT_GT(waits, 0u);
          EXPECT_GT(signals.times, 0u);
          EXPECT_TRUE(std::find(std::begin(boundaries), std::end(boundaries),
                                signals.heldWhenSet()) != std::end(boundaries));
        }
      }
    }
  }
}

// A file's section holds what its size said when it was opened, though the file grows while
// it is read (a log being written, the output reached under another identity).
TEST(JobTest, ContentIsAsLongAsTheFileWasWhenOpened) {
  for (const Reading& reading : kReadings) {
    for (size_t buffer : kBufferSizes) {
      for (bool compact : {false, true}) {
        SCOPED_TRACE(std::string(reading.name) + ", buffer " + std::to_string(buffer) +
                     (compact ? ", compacted" : ""));
        MemoryFileSystem fs;
        readAs(fs, reading);
        MemoryNode& grows = fs.addFile("a.txt", std::string(300, 'a'));
        grows.onRead = [&grows] {
          if (grows.content.size() < 5000) grows.content += "more ";
        };
        fs.addFile("b.txt", "B");
        ASSERT_EQ(runConcatenation(fs, ".", ".txt", "out", compact, withBuffer(buffer)),
                  std::nullopt);
        EXPECT_EQ(fs.find("out")->content,
                  section("a.txt", std::string(300, 'a')) + section("b.txt", "B"));
      }
    }
  }
}

TEST(JobTest, OutputThatCannotBeCreated) {
  MemoryFileSystem fs;
  fs.addDirectory("out");
  fs.addFile("a.txt", "a");
  EXPECT_EQ(runConcatenation(fs, ".", ".txt", "out", false),
            "error creating output file: open out: is a directory");
}

}  // namespace
}  // namespace plyfold
