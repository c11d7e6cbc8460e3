#include "concat/read_ahead_queue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "concat/testing/memory_file_system.h"

namespace plyfold {
namespace {

// An engine that records what the queue asks of its slots in use, and fetches "content of NAME"
// for each file. A free slot answers as the engine's contract says, unrecorded.
class RecordingEngine final : public ReadAhead {
 public:
  explicit RecordingEngine(size_t window) : names_(window) {}

  std::vector<std::string> calls;
  size_t lead_ = 0;  // 0: the whole window

  size_t window() const override { return names_.size(); }
  size_t lead() const override { return lead_ ? lead_ : window(); }
  void start(size_t slot, DirectoryHandle, std::string_view name) override {
    calls.push_back("start " + std::to_string(slot) + " " + std::string(name));
    if (names_[slot]) calls.push_back("started a slot in use");
    names_[slot] = "content of " + std::string(name);
  }
  bool fetched(size_t slot) override {
    if (names_[slot]) calls.push_back("fetched " + std::to_string(slot));
    return true;
  }
  Fetched take(size_t slot) override {
    if (!names_[slot]) return {};
    calls.push_back("take " + std::to_string(slot));
    taken_ = std::move(*names_[slot]);
    names_[slot].reset();
    return {.kind = Fetched::Kind::kContent, .content = taken_};
  }
  std::optional<std::string_view> peek(size_t slot) override {
    if (!names_[slot]) return std::nullopt;
    return *names_[slot];
  }
  void abandon(size_t slot) override {
    if (!names_[slot]) return;
    calls.push_back("abandon " + std::to_string(slot));
    names_[slot].reset();
  }
  void lookBack() override { calls.push_back("look back"); }

 private:
  std::vector<std::optional<std::string>> names_;  // a slot in use holds its content
  std::string taken_;
};

// Counts the directories the inner layer really closes.
class ClosingFileSystem final : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::vector<DirectoryHandle> closed;
  void closeDirectory(DirectoryHandle directory) override { closed.push_back(directory); }
};

struct SkipNothing final : SkippedExamination {
  void opened() override {}
  Error failureBeforeOpening() override { return std::nullopt; }
  Error examineDirectory() override { return std::nullopt; }
};

WalkEntry entry(DirectoryHandle directory, const std::string& name, SkipNothing& skip) {
  return {.directory = directory,
          .openName = name,
          .name = name,
          .path = name,
          .kind = EntryKind::kTrustedRegular,
          .inode = 0,
          .examination = skip};
}

// Files come out oldest first through the engine's ring of slots, each taken once; files not read
// ahead are never started and come back as left to the job; what is left at the end is
// abandoned, not waited for.
TEST(ReadAheadQueueTest, FilesLeaveInTheOrderTheyCameAndTheRestIsAbandoned) {
  memfs::MemoryFileSystem memory;
  ClosingFileSystem inner(memory);
  DirectoryPins pins(inner);
  RecordingEngine engine(3);
  SkipNothing skip;
  std::vector<std::string> written;
  {
    ReadAheadQueue queue(engine, pins);
    const char* names[] = {"a", "b", "c", "d", "e"};
    for (const char* name : names) {
      if (queue.full()) {
        ASSERT_TRUE(queue.oldestFetched());
        written.emplace_back(queue.takeOldest().content);
        queue.pop();
      }
      queue.push(entry(7, name, skip), std::string_view(name) != "d", 0);
    }
    EXPECT_FALSE(queue.empty());
    // c is the oldest now; d was not read ahead.
    written.emplace_back(queue.takeOldest().content);
    queue.pop();
    EXPECT_EQ(queue.takeOldest().kind, ReadAhead::Fetched::Kind::kLeftToJob);
    EXPECT_EQ(queue.oldest().path, "d");
    queue.pop();
  }  // e is still in flight
  EXPECT_EQ(written, (std::vector<std::string>{"content of a", "content of b", "content of c"}));
  EXPECT_EQ(engine.calls,
            (std::vector<std::string>{"start 0 a", "start 1 b", "start 2 c", "fetched 0", "take 0",
                                      "fetched 1", "take 1", "start 1 e", "take 2", "abandon 1"}));
}

// The queue is full at the engine's lead, which may grow while the job runs, never past the
// window; the walk's directories stay open while files of them wait, and are closed with the
// last of them.
TEST(ReadAheadQueueTest, FullAtTheLeadAndDirectoriesHeldWhileTheirFilesWait) {
  memfs::MemoryFileSystem memory;
  ClosingFileSystem inner(memory);
  DirectoryPins pins(inner);
  RecordingEngine engine(4);
  engine.lead_ = 1;
  SkipNothing skip;
  ReadAheadQueue queue(engine, pins);
  queue.push(entry(5, "a", skip), true, 0);
  EXPECT_TRUE(queue.full());
  engine.lead_ = 9;  // more than the window: the window decides
  queue.push(entry(5, "b", skip), true, 0);
  queue.push(entry(6, "c", skip), true, 0);
  EXPECT_FALSE(queue.full());
  queue.push(entry(6, "d", skip), true, 0);
  EXPECT_TRUE(queue.full());

  pins.close(5);  // the walk leaves 5 and 6 while their files wait
  pins.close(6);
  pins.close(8);  // one that holds no file is closed at once
  EXPECT_EQ(inner.closed, (std::vector<DirectoryHandle>{8}));
  queue.takeOldest();
  queue.pop();
  EXPECT_EQ(inner.closed, (std::vector<DirectoryHandle>{8}));
  queue.takeOldest();
  queue.pop();
  EXPECT_EQ(inner.closed, (std::vector<DirectoryHandle>{8, 5}));
  queue.clear();
  EXPECT_EQ(inner.closed, (std::vector<DirectoryHandle>{8, 5, 6}));
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace plyfold
