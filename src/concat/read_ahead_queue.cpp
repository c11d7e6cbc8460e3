/*
 * Keeps waiting files in a ring whose indices are also the engine's slot numbers. push() fills the
 * slot after the newest, while results and pop() work from first_. Callers make room before push()
 * and check empty() before using the oldest.
 */
#include "concat/read_ahead_queue.h"

#include <algorithm>

namespace plyfold {

ReadAheadQueue::ReadAheadQueue(ReadAhead& engine, DirectoryPins& pins)
    : engine_(engine), pins_(pins), files_(engine.window()) {}

bool ReadAheadQueue::full() const {
  // A lead of 0 still admits one file.
  return count_ >= std::clamp<size_t>(engine_.lead(), 1, files_.size());
}

void ReadAheadQueue::push(const WalkEntry& entry, bool readAhead, uint64_t outputLength) {
  // With 3 slots, first_ 2 and count_ 2, this gives slot 1.
  const size_t slot = (first_ + count_) % files_.size();
  File& file = files_[slot];
  file.directory = entry.directory;
  file.openName.assign(entry.openName);
  file.path.assign(entry.path);
  file.kind = entry.kind;
  file.inode = entry.inode;
  file.outputLength = outputLength;
  pins_.pin(entry.directory);
  ++count_;
  // The engine gets the slot's own copy of the name, which stays until the slot is reused.
  if (readAhead) engine_.start(slot, file.directory, file.openName);
}

bool ReadAheadQueue::oldestFetched() { return engine_.fetched(first_); }

std::optional<std::string_view> ReadAheadQueue::oldestContent() {
  if (!engine_.fetched(first_)) return std::nullopt;
  return engine_.peek(first_);
}

size_t ReadAheadQueue::contentsAtHead() {
  engine_.lookBack();
  size_t n = 0;
  while (n < count_ && engine_.peek((first_ + n) % files_.size())) ++n;
  return n;
}

ReadAhead::Fetched ReadAheadQueue::takeOldest() { return engine_.take(first_); }

void ReadAheadQueue::pop() {
  // Comes before the unpin, because a started slot needs its directory open.
  engine_.abandon(first_);  // nothing, once taken
  pins_.unpin(files_[first_].directory);
  first_ = (first_ + 1) % files_.size();
  --count_;
}

void ReadAheadQueue::clear() {
  while (!empty()) pop();
}

}  // namespace plyfold
