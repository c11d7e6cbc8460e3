#pragma once

// Where a directory lies, as the file layer needs to know it on Linux: which file systems are
// trusted to read and list regular files plainly, which may hang, and which directories hold a
// mount point.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "concat/file_system.h"

namespace plyfold {

// What the file layer knows of the file system a directory lies on.
enum class FileSystemKind : unsigned char {
  // Local, its reads of a regular file come back short only at its end and its listings carry
  // each file's own inode number, so its regular files can be read without examining them
  // first: tmpfs, ext2/3/4, XFS, Btrfs, F2FS.
  kTrusted,
  // Any other, as far as is known local (layered ones among them): it may end a read early or
  // list other numbers than fstat() reports.
  kOther,
  // A network or FUSE file system: a request to it may wait for ever (a hung server), and
  // the kernel ends such a wait only for a signal that ends the process.
  kMayHang,
};

FileSystemKind fileSystemKindOf(int directory);

// The mount points a /proc/self/mountinfo table lists, in its order, octal escapes ("\040" for
// a blank, "\134" for a backslash) undone.
std::vector<std::string> mountPointsIn(std::string_view table);

// The directories of the walked tree that hold a mount point: an entry with another file system
// mounted over it (a bind-mounted /proc file, say). Such an entry is listed as the directory's
// file system has it, so the trust given to that file system's regular files must not reach it:
// a directory that holds a mount point lists its regular files as kOther, and they are examined
// when opened and read until a read returns nothing. Mount points are read from
// /proc/self/mountinfo when the first trusted listing asks, and again whenever the kernel says
// the table changed (poll() on it, at most once a millisecond), so a mount made while the job
// runs is seen from the next listing on.
class MountPointParents {
 public:
  MountPointParents() = default;
  MountPointParents(const MountPointParents&) = delete;
  MountPointParents& operator=(const MountPointParents&) = delete;
  ~MountPointParents();

  // The walk's root as given, so that only mount points below it are looked at.
  void setRoot(const std::string& root) {
    if (!root_) root_ = root;
  }

  bool holdsMountPoint(int directory);

 private:
  bool tableChanged();
  void load();
  std::vector<std::string> mountPoints();

  std::optional<std::string> root_;
  int table_ = -1;  // /proc/self/mountinfo, kept open to hear of changes
  std::chrono::steady_clock::time_point lastAsked_{};
  bool loaded_ = false;
  std::vector<FileIdentity> parents_;
};

}  // namespace plyfold
