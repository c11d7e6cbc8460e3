#include "concat/walk.h"

#include <algorithm>
#include <deque>

#include "base/system_error.h"

namespace plyfold {

namespace {

// One directory that the walk is inside: its sorted names and the place in them.
struct Level {
  DirectoryHandle handle = -1;  // -1 while closed to keep the number of open ones bounded
  FileIdentity identity;        // taken when the handle is closed, checked when it is reopened
  size_t pathLength = 0;        // its path is walkPath[0, pathLength) (the root's is the root)
  size_t prefixLength = 0;      // its children's paths start with walkPath[0, prefixLength)
  Listing listing;
  size_t next = 0;
  // An entry of it was examined or opened, so examining its entries does not fail for want of
  // permission to search it.
  bool searchable = false;
};

class Walker final : private SkippedExamination {
 public:
  Walker(FileSystem& fs, const std::string& root, WalkVisitor& visitor, const WalkOptions& options,
         DirectoryPins& pins)
      : fs_(fs),
        pins_(pins),
        root_(root),
        visitor_(visitor),
        style_(options.style),
        openLimit_(std::max<size_t>(2, options.openDirectoryLimit)),
        followRoot_(endsWithSeparator(root, options.style)) {}

  ~Walker() {
    for (size_t i = 0; i < depth_; ++i) {
      if (levels_[i].handle >= 0) pins_.close(levels_[i].handle);
    }
  }

  Error run() {
    bool isDirectory = false;
    if (Error failure = fs_.examineRoot(root_, followRoot_, isDirectory)) return failure;
    if (!isDirectory) {
      currentExamined_ = true;
      return visitor_.visitFile(
          {kWorkingDirectory, root_, baseName(root_, style_), root_, EntryKind::kOther, 0, *this});
    }
    DirectoryHandle handle = -1;
    if (Error failure = openDirectory(kWorkingDirectory, root_, root_, followRoot_, handle)) {
      return failure;
    }
    Level& level = push(handle);
    if (Error failure = listDirectory(handle, root_, level.listing)) return failure;
    if (Error failure = visitor_.visitDirectory(root_)) return failure;
    level.listing.sortByName();
    path_ = childPathPrefix(root_, style_);
    level.prefixLength = path_.size();

    while (depth_ > 0) {
      Level& top = levels_[depth_ - 1];
      if (top.next == top.listing.size()) {
        // No entry of it was opened: examining the first one might have failed.
        if (Error failure = examineFirst(top)) return failure;
        if (Error failure = leave()) return failure;
        continue;
      }
      const size_t i = top.next++;
      const std::string_view name = top.listing.name(i);
      path_.resize(top.prefixLength);
      path_ += name;
      EntryKind kind = top.listing.kind(i);
      bool childIsDirectory = kind == EntryKind::kDirectory;
      currentExamined_ = kind == EntryKind::kUnknown;
      if (currentExamined_) {
        if (Error failure = examineEntry(top.handle, name, path_, childIsDirectory)) {
          // Examined in turn, an earlier entry of a directory that cannot be searched would
          // have failed first.
          if (i > 0) {
            if (Error earlier = examineFirst(top)) return earlier;
          }
          return failure;
        }
        top.searchable = true;
        kind = EntryKind::kOther;
      }
      if (childIsDirectory) {
        if (Error failure = enter(top.handle, name)) return failure;
      } else if (Error failure = visitor_.visitFile(
                     {top.handle, name, name, path_, kind, top.listing.inode(i), *this})) {
        return failure;
      }
    }
    return std::nullopt;
  }

 private:
  std::string_view levelPath(size_t index) const {
    if (index == 0) return root_;
    return std::string_view(path_).substr(0, levels_[index].pathLength);
  }

  void opened() override {
    if (depth_ > 0) levels_[depth_ - 1].searchable = true;
  }

  // The entry at path_ was not examined and could not be opened. Walking by the steps, the walk
  // would have examined the directory's first entry (failing when the directory cannot be
  // searched) and then this one (failing when it is gone) before opening it.
  Error failureBeforeOpening() override {
    if (currentExamined_ || depth_ == 0) return std::nullopt;
    Level& top = levels_[depth_ - 1];
    const size_t index = top.next - 1;
    if (index > 0) {
      if (Error failure = examineFirst(top)) return failure;
    }
    bool isDirectory = false;
    if (Error failure = examineEntry(top.handle, top.listing.name(index), path_, isDirectory)) {
      return failure;
    }
    top.searchable = true;
    return std::nullopt;
  }

  Error examineDirectory() override {
    if (currentExamined_ || depth_ == 0) return std::nullopt;
    return examineFirst(levels_[depth_ - 1]);
  }

  // Examines the level's first entry unless an entry of it was already examined or opened: the
  // one examination that tells whether the listing's kinds stood in for failures.
  Error examineFirst(Level& level) {
    if (level.searchable || level.listing.size() == 0) return std::nullopt;
    const std::string_view name = level.listing.name(0);
    std::string path(std::string_view(path_).substr(0, level.prefixLength));
    path += name;
    bool isDirectory = false;
    if (Error failure = examineEntry(level.handle, name, path, isDirectory)) return failure;
    level.searchable = true;
    return std::nullopt;
  }

  Level& push(DirectoryHandle handle) {
    if (depth_ == levels_.size()) levels_.emplace_back();
    Level& level = levels_[depth_++];
    level.handle = handle;
    level.listing.clear();
    level.next = 0;
    level.searchable = false;
    level.pathLength = path_.size();
    return level;
  }

  // Opens, lists and sorts the directory at path_ and makes it the deepest level.
  Error enter(DirectoryHandle parent, std::string_view name) {
    DirectoryHandle handle = -1;
    if (Error failure = openDirectory(parent, name, path_, false, handle)) {
      if (Error earlier = failureBeforeOpening()) return earlier;
      return failure;
    }
    opened();
    Level& level = push(handle);
    if (Error failure = shrinkWindow()) return failure;
    if (Error failure = listDirectory(handle, path_, level.listing)) return failure;
    if (Error failure = visitor_.visitDirectory(path_)) return failure;
    level.listing.sortByName();
    path_.push_back(style_ == PathStyle::kWindows ? '\\' : '/');
    level.prefixLength = path_.size();
    return std::nullopt;
  }

  // Closes the shallowest open levels below the root until at most openLimit_ are open, the
  // root among them: it stays open, so that a closed level can always be reached again from
  // inside the tree.
  Error shrinkWindow() {
    if (firstOpen_ == 0 && depth_ > openLimit_) firstOpen_ = 1;
    while (firstOpen_ > 0 && 1 + depth_ - firstOpen_ > openLimit_) {
      Level& level = levels_[firstOpen_];
      if (Error failure = fs_.identify(level.handle, levelPath(firstOpen_), level.identity)) {
        return failure;
      }
      pins_.close(level.handle);
      level.handle = -1;
      ++firstOpen_;
    }
    return std::nullopt;
  }

  // Done with the deepest level: back to its parent, reopening the parent if it was closed.
  Error leave() {
    const size_t index = depth_ - 1;
    Level& leaving = levels_[index];
    Error failure;
    if (index > 0 && levels_[index - 1].handle < 0) {
      failure = reopen(index - 1, leaving.handle);
      if (!failure) firstOpen_ = index - 1;
    }
    pins_.close(leaving.handle);
    leaving.handle = -1;
    depth_ = index;
    if (firstOpen_ > depth_) firstOpen_ = depth_;
    return failure;
  }

  Error reopen(size_t index, DirectoryHandle child) {
    Level& level = levels_[index];
    const std::string_view path = levelPath(index);
    DirectoryHandle handle = -1;
    if (!openDirectory(child, "..", path, false, handle)) {
      FileIdentity identity;
      if (!fs_.identify(handle, path, identity) && identity == level.identity) {
        level.handle = handle;
        return std::nullopt;
      }
      fs_.closeDirectory(handle);
    }
    // The child was moved meanwhile: the directory is reached by its path again, one element
    // at a time from the root, never through a link, and only if it is the one that was
    // listed. A link put in the place of a directory on the way would lead out of the tree.
    if (Error failure = openFromRoot(index, handle)) return failure;
    FileIdentity identity;
    if (Error failure = fs_.identify(handle, path, identity)) {
      fs_.closeDirectory(handle);
      return failure;
    }
    if (identity != level.identity) {
      fs_.closeDirectory(handle);
      return failedOperation("open", path, "replaced during the walk");
    }
    level.handle = handle;
    return std::nullopt;
  }

  // Opens the directory of levels_[index] through each level's name from the root (always
  // open), following no link.
  Error openFromRoot(size_t index, DirectoryHandle& out) {
    DirectoryHandle at = levels_[0].handle;
    for (size_t k = 1; k <= index; ++k) {
      const size_t start = levels_[k - 1].prefixLength;
      const std::string name = path_.substr(start, levels_[k].pathLength - start);
      DirectoryHandle next = -1;
      Error failure = openDirectory(at, name, levelPath(k), false, next);
      if (at != levels_[0].handle) fs_.closeDirectory(at);
      if (failure) return failure;
      at = next;
    }
    out = at;
    return std::nullopt;
  }

  // The file layer's calls that may wait: the visitor hears of each such wait first.
  Error openDirectory(DirectoryHandle parent, std::string_view name, std::string_view path,
                      bool followLink, DirectoryHandle& out) {
    const bool mayHang = parent != kWorkingDirectory && fs_.entriesMayHang(parent);
    if (mayHang) {
      if (Error stopped = visitor_.beforeWaitingForEver(WaitKind::kDirectoryMayHang, "open", path))
        return stopped;
    }
    if (fs_.openDirectoryFromCache(parent, name, followLink, out)) return std::nullopt;
    if (!mayHang) visitor_.beforeWaiting(WaitKind::kDirectory);
    return fs_.openDirectory(parent, name, path, followLink, out);
  }

  Error listDirectory(DirectoryHandle directory, std::string_view path, Listing& out) {
    if (const std::optional<WaitKind> wait = fs_.listingMayWait(directory)) {
      if (*wait == WaitKind::kDirectoryMayHang) {
        if (Error stopped =
                visitor_.beforeWaitingForEver(WaitKind::kDirectoryMayHang, "readdir", path))
          return stopped;
      } else {
        visitor_.beforeWaiting(*wait);
      }
    }
    return fs_.listDirectory(directory, path, out);
  }

  Error examineEntry(DirectoryHandle directory, std::string_view name, std::string_view path,
                     bool& isDirectory) {
    if (fs_.lookupsMayHang(directory)) {
      if (Error stopped = visitor_.beforeWaitingForEver(WaitKind::kDirectoryMayHang, "lstat", path))
        return stopped;
    }
    return fs_.examineEntry(directory, name, path, isDirectory);
  }

  FileSystem& fs_;
  DirectoryPins& pins_;  // where the levels' handles are closed
  const std::string& root_;
  WalkVisitor& visitor_;
  const PathStyle style_;
  const size_t openLimit_;
  const bool followRoot_;
  // A deque keeps each level in place as deeper ones are added, so names stay valid.
  std::deque<Level> levels_;
  size_t depth_ = 0;              // levels_[0, depth_) are the directories the walk is inside
  size_t firstOpen_ = 0;          // levels_[firstOpen_, depth_) hold open handles
  std::string path_;              // the path of the entry being visited
  bool currentExamined_ = false;  // that entry was examined, not only listed
};

}  // namespace

// A wait that may last for ever, which the kernel ends for no signal but one that ends the
// process: not begun when the visitor says no (the job is to stop, and would not hear it).
Error WalkVisitor::beforeWaitingForEver(WaitKind kind, std::string_view operation,
                                        std::string_view path) {
  if (!beforeWaiting(kind)) return std::nullopt;
  return failedOperation(operation, path, kInterrupted);
}

DirectoryPins::~DirectoryPins() {
  for (const Pinned& p : pinned_) {
    if (p.left) fs_.closeDirectory(p.handle);
  }
}

void DirectoryPins::pin(DirectoryHandle directory) {
  if (Pinned* p = find(directory)) {
    ++p->count;
  } else {
    pinned_.push_back({directory, 1, false});
  }
}

void DirectoryPins::unpin(DirectoryHandle directory) {
  Pinned* p = find(directory);
  if (--p->count > 0) return;
  if (p->left) fs_.closeDirectory(directory);
  *p = pinned_.back();
  pinned_.pop_back();
}

void DirectoryPins::close(DirectoryHandle directory) {
  if (Pinned* p = find(directory)) {
    p->left = true;
  } else {
    fs_.closeDirectory(directory);
  }
}

// Few directories are pinned at once, the newest most used.
DirectoryPins::Pinned* DirectoryPins::find(DirectoryHandle directory) {
  for (auto it = pinned_.rbegin(); it != pinned_.rend(); ++it) {
    if (it->handle == directory) return &*it;
  }
  return nullptr;
}

Error walkTree(FileSystem& fs, const std::string& root, WalkVisitor& visitor,
               const WalkOptions& options, DirectoryPins* pins) {
  DirectoryPins own(fs);
  return Walker(fs, root, visitor, options, pins ? *pins : own).run();
}

}  // namespace plyfold
