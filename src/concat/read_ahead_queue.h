#pragma once

// The job's side of reading ahead: matched files wait in walk order while an engine opens and
// reads them, and the directories they are opened relative to stay open until they are
// written, though the walk has moved on and closed them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "concat/file_system.h"
#include "concat/walk.h"

namespace plyfold {

// The file layer as the walk sees it, except that a directory the walk closes stays open
// while files of it wait to be written: they are opened, or opened again, relative to it.
class HeldDirectories final : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  ~HeldDirectories() override;

  void hold(DirectoryHandle directory);
  void release(DirectoryHandle directory);
  void closeDirectory(DirectoryHandle directory) override;

 private:
  struct Held {
    DirectoryHandle handle;
    size_t count;
    bool closed;  // by the walk: closed for real with the last file of it
  };

  Held* find(DirectoryHandle directory);

  std::vector<Held> held_;
};

// Matched files met by the walk and not yet written, oldest first. Each one that the listing
// shows as a regular file is started in the engine as it joins, in a slot of its own; the
// engine's bytes for it are taken when it is the oldest, so they come strictly in walk order.
class ReadAheadQueue {
 public:
  struct File {
    DirectoryHandle directory = -1;
    std::string openName;
    std::string path;
    EntryKind kind = EntryKind::kOther;
    uint64_t inode = 0;
    bool started = false;       // being read ahead
    uint64_t outputLength = 0;  // the output's length on disk when the read ahead started
  };

  ReadAheadQueue(ReadAhead& engine, HeldDirectories& held);
  // Takes what is still in flight.
  ~ReadAheadQueue() { clear(); }

  bool empty() const { return count_ == 0; }
  // As many files wait as the engine asks to keep in flight: the oldest is to be written
  // before another joins.
  bool full() const;

  // Adds a file, read ahead when readAhead is set, and holds its directory.
  void push(const WalkEntry& entry, bool readAhead, uint64_t outputLength);

  const File& oldest() const { return files_[first_]; }
  // The oldest file's whole content as the engine read it; nullopt when the engine left the
  // file to the job, or it was not read ahead. Call once, before pop().
  std::optional<std::string_view> takeOldest();
  // Removes the oldest file and releases its directory.
  void pop();

  // Removes every file, taking what is still in flight: nothing more is written.
  void clear();

 private:
  ReadAhead& engine_;
  HeldDirectories& held_;
  std::vector<File> files_;  // a ring of the engine's slots, oldest at first_
  size_t first_ = 0;
  size_t count_ = 0;
  bool oldestTaken_ = false;
};

}  // namespace plyfold
