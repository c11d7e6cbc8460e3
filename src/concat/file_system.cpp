#include "concat/file_system.h"

#include <algorithm>

#include "concat/read_ahead_queue.h"

namespace plyfold {

void Listing::add(std::string_view name, EntryKind kind, uint64_t inode) {
  entries_.push_back({names_.size(), inode, static_cast<uint32_t>(name.size()), kind});
  names_ += name;
  names_.push_back('\0');
}

void Listing::sortByName() {
  // string_view compares as unsigned bytes, which is the order of UTF-8 text by code point.
  std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
    return std::string_view(names_).substr(a.offset, a.length) <
           std::string_view(names_).substr(b.offset, b.length);
  });
}

}  // namespace plyfold
