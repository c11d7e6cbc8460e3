#pragma once

// Reading ahead: an engine opens and reads many files at once while the walk goes on, so that a
// tree that is not in memory is read as fast as the disk delivers it; the job's queue keeps the
// matched files in walk order and takes each one's bytes when it is the oldest. The directories
// the files are opened relative to stay open until they are written, though the walk has moved
// on: the queue pins them (DirectoryPins, in walk.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "concat/file_system.h"
#include "concat/walk.h"

namespace plyfold {

// Opens and reads files ahead of the job, many at once. The job starts files in numbered slots
// and takes each result in its own order. The engine only fetches: a result it cannot vouch for
// is left to the job, which opens and reads that file the ordinary way and meets any failure
// again with its usual text.
//
// A slot's state is the engine's alone: free, started (in flight, then fetched), and free again
// once taken or abandoned. Every call is defined on a free slot too (nothing was started in it,
// or the engine declined to start it): fetched() says true, take() gives kLeftToJob at once
// (kStopped once a wait of the engine saw the stop), peek() nothing, and abandon() does nothing.
// So the job asks the same of every file in its turn, read ahead or not.
class ReadAhead {
 public:
  // What take() gives for a file.
  struct Fetched {
    enum class Kind : unsigned char {
      // content holds the file's whole content as it was read: the read came back short of the
      // slot's space (only said of files listed as kTrustedRegular).
      kContent,
      // Nothing to vouch for (the open or the read failed, nothing was read, the slot filled up,
      // or the engine gave the file up): the job opens and reads it itself.
      kLeftToJob,
      // The job is to stop: its stop request came while the engine waited.
      kStopped,
    };
    Kind kind = Kind::kLeftToJob;
    std::string_view content;
  };

  // Gives up what is still in flight.
  virtual ~ReadAhead() = default;
  // How many slots there are: files started and not yet taken.
  virtual size_t window() const = 0;
  // How many files to keep started now, at most window(): the engine may keep fewer in flight
  // while files come back at once and ask for more once one had to wait.
  virtual size_t lead() const = 0;
  // Starts opening name in directory and reading the file's first bytes into the free slot.
  // The name is followed in memory by a NUL byte; it and the directory stay valid until the
  // slot is taken or abandoned.
  virtual void start(size_t slot, DirectoryHandle directory, std::string_view name) = 0;
  // Whether take(slot) returns without waiting: the slot's file has come back (or the engine
  // will not wait for it any more).
  virtual bool fetched(size_t slot) = 0;
  // Waits for the slot's file, or for the stop, and frees the slot. Content stays valid until
  // the next start().
  virtual Fetched take(size_t slot) = 0;
  // The content take(slot) would give now, without waiting and without taking it; nullopt when
  // the file has not come back, or comes back as anything but a whole content. It does not
  // look for what came back since fetched() or take() last looked.
  virtual std::optional<std::string_view> peek(size_t slot) = 0;
  // Frees the slot without its result: nothing more will be written.
  virtual void abandon(size_t slot) = 0;
  // Takes note of the files that have come back, without waiting and without sending more on
  // their way (peek() then shows them).
  virtual void lookBack() = 0;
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
    uint64_t outputLength = 0;  // what the output was known to hold when the read ahead started
  };

  ReadAheadQueue(ReadAhead& engine, DirectoryPins& pins);
  // Abandons what is still in flight.
  ~ReadAheadQueue() { clear(); }

  bool empty() const { return count_ == 0; }
  // As many files wait as the engine asks to keep in flight: the oldest is to be written
  // before another joins.
  bool full() const;

  // Adds a file, read ahead when readAhead is set, and pins its directory.
  void push(const WalkEntry& entry, bool readAhead, uint64_t outputLength);

  const File& oldest() const { return files_[first_]; }
  // Whether takeOldest() returns without waiting.
  bool oldestFetched();
  // The oldest file's whole content, when the engine holds it already (see ReadAhead::peek).
  std::optional<std::string_view> oldestContent();
  // How many files, from the oldest on, the engine holds whole already, after one look at what
  // came back (see ReadAhead::lookBack).
  size_t contentsAtHead();
  // What the engine fetched of the oldest file (kLeftToJob when it was not read ahead). Call
  // once, before pop(): the slot is free again after it.
  ReadAhead::Fetched takeOldest();
  // Removes the oldest file and unpins its directory.
  void pop();

  // Removes every file, abandoning what is still in flight: nothing more is written.
  void clear();

 private:
  ReadAhead& engine_;
  DirectoryPins& pins_;
  std::vector<File> files_;  // a ring of the engine's slots, oldest at first_
  size_t first_ = 0;
  size_t count_ = 0;
};

}  // namespace plyfold
