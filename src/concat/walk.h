#pragma once

// The directory walk: depth-first, each directory's names in byte order, a directory before
// its contents, links never descended. Iterative, with directories opened relative to their
// parent and only a window of them held open, so trees thousands of levels deep and paths
// longer than the system's path limit walk like any other.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "concat/file_system.h"
#include "concat/path.h"

namespace plyfold {

// The walk takes an entry's kind from the listing where the listing gives it, instead of
// examining the entry: that saves a system call per entry. Examining would have failed, though,
// for every entry of a directory that may be listed but not searched, and for an entry removed
// after its directory was listed. A visitor that opens an entry tells the walk through this, so
// the walk can give the failure that examining would have met first.
class SkippedExamination {
 public:
  // The entry was opened, so its directory can be searched.
  virtual void opened() = 0;
  // Opening the entry failed: the failure that examining the directory's first entry, or this
  // one, would have given before, if any. It ends the walk as it is, like any examination's.
  virtual Error failureBeforeOpening() = 0;
  // The entry is to be opened later, after the walk moved on: the failure that examining the
  // directory's first entry gives now, if none of its entries was examined or opened yet. It
  // ends the walk as it is. Once it passed, a failed open of the entry means the entry itself
  // could not be examined, or nothing that examining tells.
  virtual Error examineDirectory() = 0;

 protected:
  ~SkippedExamination() = default;
};

// An entry that is not a directory (a file, a link, anything else), as the walk meets it.
struct WalkEntry {
  DirectoryHandle directory;  // open it relative to this
  std::string_view openName;  // the name to open (for a root file: the root path as given)
  std::string_view name;      // its own name, the last element of its path
  std::string_view path;      // the header path: the parent's path and the name, cleaned
  EntryKind kind;             // as listed (kOther for the root and for examined entries)
  uint64_t inode;             // as listed, or 0
  SkippedExamination& examination;
};

class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  // A failure returned here ends the walk and becomes the walk's failure.
  virtual Error visitFile(const WalkEntry& entry) = 0;
  // Called for each directory after it was listed, before its contents. A failure returned
  // here ends the walk too.
  virtual Error visitDirectory(std::string_view path) {
    (void)path;
    return std::nullopt;
  }
  // Called before the walk makes a call of the file layer that may wait (kDirectory,
  // kDirectoryMayHang), so that what must come before the wait is done first. A failure
  // returned means the wait is not to begin: the walk then fails there as interrupted (only
  // for a wait that may last for ever; a wait for the disk is begun anyway).
  virtual Error beforeWaiting(WaitKind kind) {
    (void)kind;
    return std::nullopt;
  }
  // Before a call that may wait for ever (kDirectoryMayHang, kFileMayHang): the failure the
  // operation on path is to report instead, as interrupted, when the wait is not to begin.
  Error beforeWaitingForEver(WaitKind kind, std::string_view operation, std::string_view path);
};

// Directories the walk opened, counted by the files that still need them: one the walk is done
// with stays open while files of it wait to be written (they are opened, or opened again,
// relative to it), and is closed with the last of them.
class DirectoryPins {
 public:
  explicit DirectoryPins(FileSystem& fs) : fs_(fs) {}
  // Closes those the walk left that files still held.
  ~DirectoryPins();
  DirectoryPins(const DirectoryPins&) = delete;
  DirectoryPins& operator=(const DirectoryPins&) = delete;

  void pin(DirectoryHandle directory);
  void unpin(DirectoryHandle directory);
  // The walk is done with the directory: it is closed now, or with its last pin.
  void close(DirectoryHandle directory);

 private:
  struct Pinned {
    DirectoryHandle handle;
    size_t count;
    bool left;  // by the walk
  };
  Pinned* find(DirectoryHandle directory);

  FileSystem& fs_;
  std::vector<Pinned> pinned_;
};

struct WalkOptions {
  PathStyle style = nativePathStyle();
  // Directories held open at once (2 or more): the root and the deepest ones. An ancestor that
  // was closed is opened again through ".." from its child when the walk returns to it; when
  // the child was moved, by its names from the root, through no link. Either way it must be
  // the directory that was listed.
  size_t openDirectoryLimit = 48;
};

// Walks the tree at root. The first failure, of the file system or of the visitor, ends the
// walk and is returned unchanged. A directory none of whose entries was examined or opened has
// its first entry examined once its entries were visited (those visits opened nothing, so
// nothing came of them), so it fails as if each entry had been examined in turn. A root that is not
// a directory is visited alone, with root as its path; a root ending in a separator follows a link.
// The walk closes the directories it leaves through pins, when given.
Error walkTree(FileSystem& fs, const std::string& root, WalkVisitor& visitor,
               const WalkOptions& options = {}, DirectoryPins* pins = nullptr);

}  // namespace plyfold
