#include "concat/mount_points_linux.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "concat/system_calls_posix.h"

namespace plyfold {

namespace {

// "\040" and the like back to their bytes.
std::string unescape(const std::string& escaped) {
  std::string out;
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\' && i + 3 < escaped.size() && escaped[i + 1] >= '0' &&
        escaped[i + 1] <= '3') {
      out.push_back(static_cast<char>((escaped[i + 1] - '0') * 64 + (escaped[i + 2] - '0') * 8 +
                                      (escaped[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(escaped[i]);
    }
  }
  return out;
}

}  // namespace

FileSystemKind fileSystemKindOf(int directory) {
  struct statfs fs;
  if (::fstatfs(directory, &fs) != 0) return FileSystemKind::kOther;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case TMPFS_MAGIC:
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
      return FileSystemKind::kTrusted;
    case FUSE_SUPER_MAGIC:
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case V9FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case CODA_SUPER_MAGIC:
      return FileSystemKind::kMayHang;
    default:
      return FileSystemKind::kOther;
  }
}

std::vector<std::string> mountPointsIn(std::string_view table) {
  std::vector<std::string> points;
  // Each line: mount ID, parent ID, major:minor, root, mount point, ...
  for (size_t line = 0; line < table.size();) {
    size_t end = table.find('\n', line);
    if (end == std::string_view::npos) end = table.size();
    size_t field = line;
    for (int skip = 0; skip < 4 && field < end; ++skip) field = table.find(' ', field) + 1;
    const size_t fieldEnd = std::min(table.find(' ', field), end);
    if (field > line && field < end) {
      points.push_back(unescape(std::string(table.substr(field, fieldEnd - field))));
    }
    line = end + 1;
  }
  return points;
}

MountPointParents::~MountPointParents() {
  if (table_ >= 0) ::close(table_);
}

bool MountPointParents::holdsMountPoint(int directory) {
  if (!loaded_ || tableChanged()) load();
  if (parents_.empty()) return false;
  struct stat st;
  if (::fstat(directory, &st) != 0) return true;  // unknown: not trusted
  return std::find(parents_.begin(), parents_.end(), posix::identityOf(st)) != parents_.end();
}

// Asked at most once a millisecond: a warm walk lists directories far faster than that, and
// a mount is made in no less (the walk, held meanwhile, asks at its next listing).
bool MountPointParents::tableChanged() {
  if (table_ < 0) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastAsked_ < std::chrono::milliseconds(1)) return false;
  lastAsked_ = now;
  pollfd changed{table_, POLLPRI, 0};
  return ::poll(&changed, 1, 0) > 0 && (changed.revents & (POLLPRI | POLLERR)) != 0;
}

void MountPointParents::load() {
  loaded_ = true;
  parents_.clear();
  std::string below = "/";
  if (root_) {
    char* resolved = ::realpath(root_->c_str(), nullptr);
    if (resolved) {
      below = resolved;
      std::free(resolved);
      if (below.back() != '/') below.push_back('/');
    }
  }
  for (const std::string& mountPoint : mountPoints()) {
    if (mountPoint.size() <= below.size() || mountPoint.compare(0, below.size(), below) != 0) {
      continue;
    }
    const std::string parent = mountPoint.substr(0, mountPoint.rfind('/') + 1);
    struct stat st;
    if (::stat(parent.c_str(), &st) == 0) parents_.push_back(posix::identityOf(st));
  }
}

// The mount points of the process's mount namespace. Reading the table to its end also clears
// the change that poll() reported.
std::vector<std::string> MountPointParents::mountPoints() {
  if (table_ < 0) table_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (table_ < 0 || ::lseek(table_, 0, SEEK_SET) != 0) return {};
  std::string table;
  char buffer[16384];
  ssize_t n;
  while ((n = ::read(table_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) table.append(buffer, static_cast<size_t>(n));
  }
  return mountPointsIn(table);
}

}  // namespace plyfold
