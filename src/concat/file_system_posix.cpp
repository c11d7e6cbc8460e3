// The file layer on POSIX systems. Directories are opened relative to their parent (openat with
// O_DIRECTORY|O_NOFOLLOW) and listed in large batches, entry kinds come from the listing where
// the file system records them, and large contents are copied in the kernel. On Linux, regular
// files listed by tmpfs, ext2/3/4, XFS, Btrfs and F2FS are opened without an fstat() (see
// FileSystem::openListedFile); elsewhere every file is examined when opened. On Linux such
// files are also read ahead through io_uring (see uring_read_ahead.h) where the kernel allows.
// Its Linux parts live beside it: which file systems are trusted or may hang, and where mount
// points are (mount_points_linux.h), opens from the kernel's caches (cached_open_linux.h), the
// kernel's copy in bounded pieces (kernel_copy_linux.h).
//
// Stopping: given a stop request, every wait ends once it is requested. The stop's signal
// interrupts a slow open or read (the caller then sees a failure, which the job reports as its
// stop); a write to an output that is not a regular file (a pipe, a FIFO, a terminal) is made
// without blocking and waits in poll() on the output and the stop's descriptor together; the
// kernel copies a large file in bounded pieces, asking after each; the read-ahead's ring watches
// the descriptor too.
//
// Waits the caller hears of (FileSystem::openDirectoryFromCache, listingMayWait, lookupsMayHang,
// entriesMayHang), so that it does what must come before them: on Linux a directory is first
// opened from the kernel's caches alone, so a warm walk of a local file system has none;
// elsewhere, and on other file systems, every directory may wait before it is opened or listed.
// On Linux a regular output can be written behind such a wait (makeSystemWriteBehind): one
// of io_uring's workers copies the bytes into the file while the walk waits for the disk,
// instead of the walk copying them first. On a network or FUSE file system (and for entries of
// a directory that holds a mount point) every opening, listing, lookup and read may wait for
// ever (WaitKind::kDirectoryMayHang, kFileMayHang): the caller begins none after its stop, and
// the system's calls fail as interrupted when the stop comes meanwhile; such files are not
// copied in the kernel.
//
// Cause texts are "op path: reason" with the system's reason in lower case
// ("no such file or directory", "permission denied"). The operations are named:
//   open      opening the output, a directory or a file to read
//   lstat     examining an entry without following a link (stat for a root ending in "/")
//   readdir   reading a directory's names
//   fstat     identifying an open directory
//   read      reading a file; also a matched entry that is not a regular file:
//             "read PATH: is a directory", "read PATH: not a regular file" (FIFOs, sockets and
//             devices are refused instead of read, so the job never blocks or reads without end)
//   write     writing the output
//   truncate  taking back a section whose content could not be read

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "base/system_error.h"
#include "concat/file_system.h"
#include "concat/stop_request.h"
#include "concat/system_calls_posix.h"

#ifdef __linux__
#include <sys/sendfile.h>

#include "concat/cached_open_linux.h"
#include "concat/kernel_copy_linux.h"
#include "concat/mount_points_linux.h"
#include "concat/uring_read_ahead.h"
#include "concat/uring_write_behind.h"
#endif

namespace plyfold {

namespace {

using posix::identityOf;
using posix::retryAfter;
using posix::systemDirectory;

// Why an open descriptor cannot be read as a file: a directory, FIFO, socket or device is
// refused, so nothing blocks or reads without end.
Error refuseUnlessRegular(const struct stat& st, std::string_view path) {
  if (S_ISREG(st.st_mode)) return std::nullopt;
  return S_ISDIR(st.st_mode) ? failedOperation("read", path, EISDIR)
                             : failedOperation("read", path, "not a regular file");
}

// Lives only while the walk visits the file, so the path it names in failures stays valid.
class PosixInputFile final : public InputFile {
 public:
  // A file already examined. mayHang: it lies where a read may wait for ever.
  PosixInputFile(int fd, const struct stat& st, std::string_view path, const StopRequest& stop,
                 bool mayHang)
      : fd_(fd), path_(path), stop_(stop), mayHang_(mayHang), examined_(true) {
    take(st);
  }
  // A file opened on the listing's word, examined only when asked.
  PosixInputFile(int fd, std::string_view path, const StopRequest& stop)
      : fd_(fd), path_(path), stop_(stop) {}

  bool mayHang() const { return mayHang_; }
  ~PosixInputFile() override { ::close(fd_); }

  // The descriptor, its position after the bytes read so far (for the kernel's copy).
  int descriptor() {
    catchUpPosition();
    return fd_;
  }
  bool examined() const override { return examined_; }
  Error examine() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return failedOperation("read", path_, errno);
    if (Error refusal = refuseUnlessRegular(st, path_)) return refusal;
    take(st);
    examined_ = true;
    return std::nullopt;
  }
  FileIdentity identity() const override { return identity_; }
  uint64_t size() const override { return size_; }

  long read(char* buffer, size_t size, std::string& failure) override {
    if (!examined_) return readBlind(buffer, size, failure);
    catchUpPosition();
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return n;
      if (retryAfter(errno, stop_)) continue;
      failure = failedOperation("read", path_, errno);
      return -1;
    }
  }

  long readAt(char* buffer, size_t size, uint64_t offset, std::string& failure) override {
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
      if (n >= 0) return n;
      if (retryAfter(errno, stop_)) continue;
      failure = failedOperation("read", path_, errno);
      return -1;
    }
  }

 private:
  void take(const struct stat& st) {
    identity_ = identityOf(st);
    size_ = static_cast<uint64_t>(st.st_size);
  }

  // The first read of a file not yet examined reads at an offset: a FIFO, socket or terminal
  // put in the entry's place refuses that (ESPIPE) instead of handing over whatever waits in
  // it, and the examination that follows refuses it by name. The position follows later, only
  // if the reading goes on.
  long readBlind(char* buffer, size_t size, std::string& failure) {
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(blindBytes_));
      if (n >= 0) {
        blindBytes_ += static_cast<uint64_t>(n);
        return n;
      }
      if (retryAfter(errno, stop_)) continue;
      failure = failedOperation("read", path_, errno);
      return -1;
    }
  }

  void catchUpPosition() {
    if (blindBytes_ == 0) return;
    ::lseek(fd_, static_cast<off_t>(blindBytes_), SEEK_SET);
    blindBytes_ = 0;
  }

  const int fd_;
  const std::string_view path_;
  const StopRequest& stop_;
  const bool mayHang_ = false;
  bool examined_ = false;
  FileIdentity identity_;
  uint64_t size_ = 0;
  uint64_t blindBytes_ = 0;  // read before the examination, the position not yet moved on
};

class PosixOutputFile final : public OutputFile {
 public:
  PosixOutputFile(int fd, std::string path, const StopRequest& stop)
      : fd_(fd), path_(std::move(path)), stop_(stop) {
    struct stat st;
    if (::fstat(fd_, &st) == 0) {
      identity_ = identityOf(st);
      regular_ = S_ISREG(st.st_mode);
    }
    // A pipe, FIFO or terminal may stop taking bytes for good (a reader that stopped reading):
    // its writes are made without blocking, and the job waits for room in poll(), where the
    // stop wakes it too. The descriptor is this job's own opening, so nobody else sees the flag;
    // it is given back anyway, for systems where opening /dev/fd/N shares the opening.
    if (!regular_) {
      statusFlags_ = ::fcntl(fd_, F_GETFL);
      if (statusFlags_ >= 0 && !(statusFlags_ & O_NONBLOCK)) {
        ::fcntl(fd_, F_SETFL, statusFlags_ | O_NONBLOCK);
      }
    }
  }
  ~PosixOutputFile() override {
    if (statusFlags_ >= 0 && !(statusFlags_ & O_NONBLOCK)) ::fcntl(fd_, F_SETFL, statusFlags_);
    ::close(fd_);
  }

  FileIdentity identity() const override { return identity_; }
  bool canTruncate() const override { return regular_; }

  int descriptor() const { return fd_; }
  const std::string& path() const { return path_; }

  long write(const char* data, size_t size, std::string& failure) override {
    for (;;) {
      const ssize_t n = ::write(fd_, data, size);
      if (n > 0) return n;
      if (n < 0 && errno == EAGAIN && waitForRoom()) continue;
      if (n < 0 && retryAfter(errno, stop_)) continue;
      // A write of nothing would leave the job waiting forever: report it like a full device.
      failure = failedOperation("write", path_, n < 0 ? errno : ENOSPC);
      return -1;
    }
  }

  Error truncate(uint64_t length) override {
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0 ||
        ::lseek(fd_, static_cast<off_t>(length), SEEK_SET) < 0) {
      return failedOperation("truncate", path_, errno);
    }
    return std::nullopt;
  }

  CopyOutcome copyFrom(InputFile& input, uint64_t expected) override {
#ifdef __linux__
    auto* file = dynamic_cast<PosixInputFile*>(&input);
    // A copy from a file system that may hang could not be stopped once begun: such a file is
    // read into memory, where its section stays whole until it ends.
    if (!file || file->mayHang()) return {};
    const int from = file->descriptor();
    KernelCopy copy(expected, stop_);
    const auto waitForRoom = [this] { return this->waitForRoom(); };
    // copy_file_range shares pages or copies inside the file system; across file systems the
    // kernel refuses it, and sendfile still copies without a trip through user memory.
    const bool over = copy.run(
        [&](size_t asked) { return ::copy_file_range(from, nullptr, fd_, nullptr, asked, 0); },
        waitForRoom);
    if (!over && copy.outcome().copied == 0 && !stop_.requested()) {
      copy.run([&](size_t asked) { return ::sendfile(fd_, from, nullptr, asked); }, waitForRoom);
    }
    return copy.outcome();
#else
    (void)input;
    (void)expected;
    return {};
#endif
  }

 private:
  // Waits until the output takes bytes again (true), or the job is to stop (false).
  // Once the stop came, the piece of whole sections under way still goes out while the reader
  // takes it, for a second at most, so that a reader who keeps reading gets no part of a
  // section; one who stopped reading holds the job no longer than that.
  bool waitForRoom() {
    pollfd waits[2] = {{fd_, POLLOUT, 0}, {stop_.wakeDescriptor, POLLIN, 0}};
    for (;;) {
      int timeout = -1;
      nfds_t watched = stop_.wakeDescriptor >= 0 ? 2 : 1;
      if (stop_.requested()) {
        const auto now = std::chrono::steady_clock::now();
        if (!lastRoomAfterStop_) lastRoomAfterStop_ = now + std::chrono::seconds(1);
        if (now >= *lastRoomAfterStop_) return false;
        timeout = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(*lastRoomAfterStop_ - now).count());
        watched = 1;
      }
      const int ready = ::poll(waits, watched, timeout);
      if (ready < 0 && errno != EINTR) {
        errno = EAGAIN;  // the write's own cause
        return false;
      }
      if (ready > 0 && waits[0].revents != 0) return true;
    }
  }

  const int fd_;
  const std::string path_;
  const StopRequest& stop_;
  FileIdentity identity_;
  bool regular_ = false;
  int statusFlags_ = -1;  // the output's own, when they were changed
  std::optional<std::chrono::steady_clock::time_point> lastRoomAfterStop_;
};

class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(const StopRequest& stop) : stop_(stop) {}

  // A regular file (or a new one) is opened for reading and writing. Anything else (a FIFO, a
  // pipe named by /dev/stdout or /proc/self/fd/N, a terminal, a device) is opened for writing
  // only, as a shell's redirection opens it: holding a read end of its own, the job would never
  // see its reader leave (no EPIPE, a write that waits for ever), and a FIFO would take the
  // bytes without waiting for a reader and lose them. A FIFO's open waits for its reader; the
  // stop ends that wait.
  Error createOutput(const std::string& path, std::unique_ptr<OutputFile>& out) override {
    struct stat st;
    const bool writeOnly =
        ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    int fd = openOutput(path, writeOnly);
    if (fd >= 0 && !writeOnly && ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
      // Replaced by something else since the look: opened again the way that suits it.
      ::close(fd);
      fd = openOutput(path, true);
    }
    if (fd < 0) return failedOperation("open", path, errno);
    out = std::make_unique<PosixOutputFile>(fd, path, stop_);
    return std::nullopt;
  }

  Error examineRoot(const std::string& path, bool followLink, bool& isDirectory) override {
    struct stat st;
#ifdef __linux__
    mountPointParents_.setRoot(path);
#endif
    const int result = followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (result != 0) return failedOperation(followLink ? "stat" : "lstat", path, errno);
    isDirectory = S_ISDIR(st.st_mode);
    return std::nullopt;
  }

  Error openDirectory(DirectoryHandle parent, std::string_view name, std::string_view path,
                      bool followLink, DirectoryHandle& out) override {
    openedFromCache_ = -1;
    int fd = -1;
    do {
      fd = ::openat(systemDirectory(parent), name.data(), directoryFlags(followLink));
    } while (fd < 0 && retryAfter(errno, stop_));
    if (fd < 0) return failedOperation("open", path, errno);
    out = fd;
    return std::nullopt;
  }

  // A directory the kernel opens from its caches is listed from them too, nearly always, where
  // it lies on a local file system; any other may wait for the disk or the network. (A failure
  // of the cached open is not trusted for its reason: the open is made again the ordinary way.)
  bool openDirectoryFromCache(DirectoryHandle parent, std::string_view name, bool followLink,
                              DirectoryHandle& out) override {
    openedFromCache_ = -1;
#ifdef __linux__
    if (!cachedOpens_) return false;
    const int fd = openFromCache(systemDirectory(parent), name.data(), directoryFlags(followLink));
    if (fd < 0) {
      if (errno == ENOSYS || errno == EINVAL) cachedOpens_ = false;
      return false;
    }
    openedFromCache_ = fd;
    out = fd;
    return true;
#else
    (void)parent;
    (void)name;
    (void)followLink;
    (void)out;
    return false;
#endif
  }

  // Also learns where the directory lies, for its listing and the openings of its entries.
  std::optional<WaitKind> listingMayWait(DirectoryHandle directory) override {
#ifdef __linux__
    const DirectoryFacts facts = learnFacts(directory);
    const bool fromCache = directory == openedFromCache_;
    openedFromCache_ = -1;
    if (facts.mayHang) return WaitKind::kDirectoryMayHang;
    if (!fromCache || !facts.local) return WaitKind::kDirectory;
    return std::nullopt;
#else
    (void)directory;
    return WaitKind::kDirectory;
#endif
  }

  bool lookupsMayHang(DirectoryHandle directory) const override {
    return factsOf(directory).mayHang;
  }

  // Or an entry may be another file system's mount point.
  bool entriesMayHang(DirectoryHandle directory) const override {
    const DirectoryFacts facts = factsOf(directory);
    return facts.mayHang || facts.holdsMountPoint;
  }

  Error identify(DirectoryHandle directory, std::string_view path, FileIdentity& out) override {
    struct stat st;
    if (::fstat(directory, &st) != 0) return failedOperation("fstat", path, errno);
    out = identityOf(st);
    return std::nullopt;
  }

  Error listDirectory(DirectoryHandle directory, std::string_view path, Listing& out) override {
    return listDirectoryStart(directory, path, std::numeric_limits<size_t>::max(), out);
  }

  Error listDirectoryStart(DirectoryHandle directory, std::string_view path, size_t enough,
                           Listing& out) override {
#ifdef __linux__
    if (!listBuffer_) listBuffer_.reset(new char[kListBufferSize]);
    DirectoryFacts facts = factsOf(directory);
    if (!facts.learnt) facts = learnFacts(directory);
    openedFromCache_ = -1;
    const bool trustRegular = facts.local && !facts.holdsMountPoint;
    for (;;) {
      const ssize_t n = ::getdents64(directory, listBuffer_.get(), kListBufferSize);
      if (n < 0) {
        if (retryAfter(errno, stop_)) continue;
        return failedOperation("readdir", path, errno);
      }
      if (n == 0) return std::nullopt;
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(listBuffer_.get() + at);
        at += entry->d_reclen;
        addEntry(entry->d_name, entry->d_type, entry->d_ino, trustRegular, out);
      }
      if (out.size() >= enough) return std::nullopt;
    }
#else
    const int copy = ::dup(directory);
    DIR* stream = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!stream) {
      const int error = errno;
      if (copy >= 0) ::close(copy);
      return failedOperation("readdir", path, error);
    }
    while (out.size() < enough) {
      errno = 0;
      const struct dirent* entry = ::readdir(stream);
      if (!entry) break;
      addEntry(entry->d_name, entry->d_type, entry->d_ino, false, out);
    }
    const int error = errno;
    ::closedir(stream);
    if (error != 0) return failedOperation("readdir", path, error);
    return std::nullopt;
#endif
  }

  Error examineEntry(DirectoryHandle directory, std::string_view name, std::string_view path,
                     bool& isDirectory) override {
    struct stat st;
    if (::fstatat(systemDirectory(directory), name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return failedOperation("lstat", path, errno);
    }
    isDirectory = S_ISDIR(st.st_mode);
    return std::nullopt;
  }

  void closeDirectory(DirectoryHandle directory) override {
    if (directory == openedFromCache_) openedFromCache_ = -1;
    noteFacts(directory, {});
    ::close(directory);
  }

  Error openFile(DirectoryHandle directory, std::string_view name, std::string_view path,
                 std::unique_ptr<InputFile>& out) override {
    int fd = -1;
    if (Error failure = openForReading(directory, name, path, 0, fd)) return failure;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      return failedOperation("read", path, error);
    }
    if (Error refusal = refuseUnlessRegular(st, path)) {
      ::close(fd);
      return refusal;
    }
    out = std::make_unique<PosixInputFile>(fd, st, path, stop_, entriesMayHang(directory));
    return std::nullopt;
  }

  // Not through a link: the listing showed a regular file, so a link is an entry replaced since,
  // perhaps by one to a device or to the caller's own standard input. A link is opened again
  // the examining way, which reads a linked file and refuses anything else.
  Error openListedFile(DirectoryHandle directory, std::string_view name, std::string_view path,
                       std::unique_ptr<InputFile>& out) override {
    int fd = -1;
    if (Error failure = openForReading(directory, name, path, O_NOFOLLOW, fd)) {
      if (fd == -ELOOP) return openFile(directory, name, path, out);
      return failure;
    }
    out = std::make_unique<PosixInputFile>(fd, path, stop_);
    return std::nullopt;
  }

 private:
  static int directoryFlags(bool followLink) {
    return O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  }

  // What the listing of an open directory found out about where it lies.
  struct DirectoryFacts {
    bool learnt = false;           // for the directory's listing, before it
    bool local = false;            // on a local file system trusted for its reads
    bool mayHang = false;          // on a network or FUSE file system
    bool holdsMountPoint = false;  // an entry has a file system mounted over it
  };

#ifdef __linux__
  DirectoryFacts learnFacts(DirectoryHandle directory) {
    const FileSystemKind kind = fileSystemKindOf(directory);
    // The file systems trusted for their reads are local ones too.
    const DirectoryFacts facts{.learnt = true,
                               .local = kind == FileSystemKind::kTrusted,
                               .mayHang = kind == FileSystemKind::kMayHang,
                               .holdsMountPoint = mountPointParents_.holdsMountPoint(directory)};
    noteFacts(directory, facts);
    return facts;
  }
#endif

  void noteFacts(DirectoryHandle directory, DirectoryFacts facts) {
    if (directory < 0) return;
    const auto at = static_cast<size_t>(directory);
    if (at >= facts_.size()) {
      if (!facts.learnt) return;
      facts_.resize(at + 1);
    }
    facts_[at] = facts;
  }
  DirectoryFacts factsOf(DirectoryHandle directory) const {
    const auto at = static_cast<size_t>(directory);
    return directory >= 0 && at < facts_.size() ? facts_[at] : DirectoryFacts{};
  }
  int openOutput(const std::string& path, bool writeOnly) const {
    const int flags = (writeOnly ? O_WRONLY | O_NOCTTY : O_RDWR) | O_CREAT | O_TRUNC | O_CLOEXEC;
    int fd;
    do {
      fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && retryAfter(errno, stop_));
    return fd;
  }

  // Non-blocking, so that opening a FIFO returns at once; the caller refuses it.
  // On a failure out is minus the open's errno.
  Error openForReading(DirectoryHandle directory, std::string_view name, std::string_view path,
                       int extraFlags, int& out) const {
    const int at = systemDirectory(directory);
    do {
      out = ::openat(at, name.data(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extraFlags);
    } while (out < 0 && retryAfter(errno, stop_));
    if (out >= 0) return std::nullopt;
    const int error = errno;
    struct stat st;
    out = -error;
    if (error == ENXIO && ::fstatat(at, name.data(), &st, 0) == 0 && S_ISSOCK(st.st_mode)) {
      return failedOperation("read", path, "not a regular file");
    }
    return failedOperation("open", path, error);
  }

  static void addEntry(const char* name, unsigned char type, uint64_t inode, bool trustRegular,
                       Listing& out) {
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return;
    const EntryKind kind = type == DT_DIR                   ? EntryKind::kDirectory
                           : type == DT_UNKNOWN             ? EntryKind::kUnknown
                           : type == DT_REG && trustRegular ? EntryKind::kTrustedRegular
                                                            : EntryKind::kOther;
    out.add(name, kind, inode);
  }

  static constexpr size_t kListBufferSize = size_t{64} << 10;
  const StopRequest stop_;
  std::unique_ptr<char[]> listBuffer_;
  // The directory opened last, when the kernel opened it from its caches; otherwise -1.
  DirectoryHandle openedFromCache_ = -1;
  std::vector<DirectoryFacts> facts_;  // by descriptor, for directories the walk listed
#ifdef __linux__
  bool cachedOpens_ = true;  // until the kernel turns out not to know them
  MountPointParents mountPointParents_;
#endif
};

}  // namespace

std::unique_ptr<FileSystem> makeSystemFileSystem(const StopRequest& stop) {
  return std::make_unique<PosixFileSystem>(stop);
}

std::unique_ptr<FileSystem> makeSystemFileSystem() { return makeSystemFileSystem(StopRequest{}); }

// Only a regular file is written behind: a pipe's writes wait for room in poll(), where the stop
// is heard.
std::unique_ptr<WriteBehind> makeSystemWriteBehind(OutputFile& output) {
#ifdef __linux__
  auto* file = dynamic_cast<PosixOutputFile*>(&output);
  if (!file || !file->canTruncate()) return nullptr;
  return makeUringWriteBehind(file->descriptor(), file->path());
#else
  (void)output;
  return nullptr;
#endif
}

std::unique_ptr<ReadAhead> makeSystemReadAhead(const StopRequest& stop) {
#ifdef __linux__
  // A file in flight from a cold disk holds a descriptor (the engine then opens files to
  // descriptors, not registered files), and each file may keep its directory open after the
  // walk has left it: the window stays well inside the process's descriptor limit.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return nullptr;
  constexpr rlim_t kMostFiles = 128;
  constexpr rlim_t kKeptFree = 64;  // the walk's directories, the output, the terminal
  if (limit.rlim_cur <= kKeptFree + 3) return nullptr;
  UringReadAheadOptions options;
  options.window = static_cast<size_t>(std::min(kMostFiles, (limit.rlim_cur - kKeptFree) / 3));
  options.stopDescriptor = stop.wakeDescriptor;
  return makeUringReadAhead(options);
#else
  (void)stop;
  return nullptr;
#endif
}

}  // namespace plyfold
