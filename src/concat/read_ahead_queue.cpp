#include "concat/read_ahead_queue.h"

#include <algorithm>

namespace plyfold {

HeldDirectories::~HeldDirectories() {
  for (const Held& held : held_) {
    if (held.closed) inner_.closeDirectory(held.handle);
  }
}

void HeldDirectories::hold(DirectoryHandle directory) {
  if (Held* held = find(directory)) {
    ++held->count;
  } else {
    held_.push_back({directory, 1, false});
  }
}

void HeldDirectories::release(DirectoryHandle directory) {
  Held* held = find(directory);
  if (--held->count > 0) return;
  if (held->closed) inner_.closeDirectory(directory);
  *held = held_.back();
  held_.pop_back();
}

void HeldDirectories::closeDirectory(DirectoryHandle directory) {
  if (Held* held = find(directory)) {
    held->closed = true;
  } else {
    inner_.closeDirectory(directory);
  }
}

// Few directories are held at once, the newest most used.
HeldDirectories::Held* HeldDirectories::find(DirectoryHandle directory) {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    if (it->handle == directory) return &*it;
  }
  return nullptr;
}

ReadAheadQueue::ReadAheadQueue(ReadAhead& engine, HeldDirectories& held)
    : engine_(engine), held_(held), files_(engine.window()) {}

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
  held_.hold(entry.directory);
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
  held_.release(files_[first_].directory);
  first_ = (first_ + 1) % files_.size();
  --count_;
}

void ReadAheadQueue::clear() {
  while (!empty()) pop();
}

}  // namespace plyfold
