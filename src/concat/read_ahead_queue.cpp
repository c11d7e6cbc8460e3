#include "concat/read_ahead_queue.h"

#include <algorithm>

namespace plyfold {

ReadAheadQueue::ReadAheadQueue(ReadAhead& engine, DirectoryPins& pins)
    : engine_(engine), pins_(pins), files_(engine.window()) {}

bool ReadAheadQueue::full() const {
  return count_ >= std::clamp<size_t>(engine_.lead(), 1, files_.size());
}

void ReadAheadQueue::push(const WalkEntry& entry, bool readAhead, uint64_t outputLength) {
  const size_t slot = (first_ + count_) % files_.size();
  File& file = files_[slot];
  file.directory = entry.directory;
  file.openName.assign(entry.openName);
  file.path.assign(entry.path);
  file.kind = entry.kind;
  file.inode = entry.inode;
  file.started = readAhead;
  file.outputLength = outputLength;
  pins_.pin(entry.directory);
  ++count_;
  if (readAhead) engine_.start(slot, file.directory, file.openName);
}

bool ReadAheadQueue::oldestFetched() {
  return !files_[first_].started || oldestTaken_ || engine_.fetched(first_);
}

std::optional<std::string_view> ReadAheadQueue::oldestContent() {
  if (!files_[first_].started || oldestTaken_ || !engine_.fetched(first_)) return std::nullopt;
  return engine_.peek(first_);
}

size_t ReadAheadQueue::contentsAtHead() {
  if (oldestTaken_) return 0;
  engine_.lookBack();
  size_t n = 0;
  for (; n < count_; ++n) {
    const size_t slot = (first_ + n) % files_.size();
    if (!files_[slot].started || !engine_.peek(slot)) break;
  }
  return n;
}

ReadAhead::Fetched ReadAheadQueue::takeOldest() {
  if (!files_[first_].started || oldestTaken_) return {};
  oldestTaken_ = true;
  return engine_.take(first_);
}

void ReadAheadQueue::pop() {
  if (files_[first_].started && !oldestTaken_) engine_.abandon(first_);
  oldestTaken_ = false;
  pins_.unpin(files_[first_].directory);
  first_ = (first_ + 1) % files_.size();
  --count_;
}

void ReadAheadQueue::clear() {
  while (!empty()) pop();
}

}  // namespace plyfold
