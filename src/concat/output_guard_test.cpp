#include "concat/output_guard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "concat/testing/memory_file_system.h"

namespace plyfold {
namespace {

// Bytes read ahead are suspect exactly when their length is one the output had between the
// read's start and the moment it was seen back.
TEST(OutputGuard, BytesReadAheadAreSuspectAtEveryLengthTheOutputHadMeanwhile) {
  struct Case {
    uint64_t content, atStart, whenSeenBack;
    bool suspect;
  } const cases[] = {
      {0, 0, 0, true},      // nothing written yet, an empty read
      {10, 10, 10, true},   // the output's length, unchanged meanwhile
      {9, 10, 10, false},   // one byte short of it
      {11, 10, 10, false},  // one byte past it
      {10, 4, 16, true},    // a write behind landed meanwhile: any length in between
      {4, 4, 16, true},     // what had landed at the start
      {16, 4, 16, true},    // all that was handed over when seen back
      {3, 4, 16, false},    // shorter than the output ever was meanwhile
      {17, 4, 16, false},   // longer than it could have been
      {100, 4, 101, true},  // seen back only after the drain wrote more
      {100, 4, 99, false},  // seen back before it did
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutputGuard::couldBeTheOutput(c.content, c.atStart, c.whenSeenBack), c.suspect)
        << c.content << " bytes, output " << c.atStart << " then " << c.whenSeenBack;
  }
}

TEST(OutputGuard, OnlyListedRegularFilesOfAnotherNumberAreReadUnexamined) {
  memfs::MemoryFileSystem fs;
  std::unique_ptr<OutputFile> file;
  ASSERT_EQ(fs.createOutput("out.txt", file), std::nullopt);
  OutputWriter writer(*file, 16);
  const OutputGuard guard(file->identity(), writer);
  const uint64_t own = file->identity().inode;
  EXPECT_TRUE(guard.mayReadUnexamined(EntryKind::kTrustedRegular, own + 1));
  EXPECT_TRUE(guard.mayReadUnexamined(EntryKind::kTrustedRegular, 0));  // no number listed
  EXPECT_FALSE(guard.mayReadUnexamined(EntryKind::kTrustedRegular, own));
  EXPECT_FALSE(guard.mayReadUnexamined(EntryKind::kOther, own + 1));
  EXPECT_FALSE(guard.mayReadUnexamined(EntryKind::kUnknown, own + 1));
  EXPECT_TRUE(guard.isTheOutput(file->identity()));
  EXPECT_FALSE(guard.isTheOutput({file->identity().device, own + 1}));
}

// The lengths follow the writer: what landed, what was handed over (a write behind under way
// between them), and what the output's own section may read of it (gathered bytes too).
TEST(OutputGuard, LengthsAreTheWritersOwnAsItWrites) {
  for (const bool behind : {false, true}) {
    memfs::MemoryFileSystem fs;
    fs.outputWritesBehind = behind;
    fs.writesBehindLandLate = behind;
    std::unique_ptr<OutputFile> file;
    ASSERT_EQ(fs.createOutput("out.txt", file), std::nullopt);
    OutputWriter writer(*file, 64, OutputWriter::steadyMilliseconds,
                        [&fs](OutputFile& output) { return fs.startWriteBehind(output); });
    const OutputGuard guard(file->identity(), writer);
    writer.append("0123456789");
    ASSERT_EQ(writer.flush(), std::nullopt);
    writer.append("abcdef");
    ASSERT_EQ(writer.startWritingOut(), std::nullopt);
    writer.append("gathered");
    SCOPED_TRACE(behind ? "a write behind under way" : "written at once");
    EXPECT_EQ(guard.lengthAtStart(), behind ? 10u : 16u);
    EXPECT_EQ(guard.lengthNow(), 16u);
    EXPECT_EQ(guard.ownSectionLength(), 24u);
    // A short blind read as long as all that was handed over may be the output itself.
    EXPECT_FALSE(guard.trustsShortBlindRead(16));
    EXPECT_TRUE(guard.trustsShortBlindRead(10));
    EXPECT_TRUE(guard.trustsShortBlindRead(24));
  }
}

}  // namespace
}  // namespace plyfold
