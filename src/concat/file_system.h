#pragma once

// What the concatenation job needs from the disk, as small interfaces: the walk and the job run
// over them, the system's implementation is the fast one, and tests drive both with an
// in-memory tree.
//
// Failures come back as finished cause texts in the form "op path: reason", where path is the
// walk's path of the entry, e.g. "open src/a.txt: permission denied". Every name handed to
// these interfaces is followed in memory by a NUL byte (listing names, std::string data), so
// the system's implementation passes it on without a copy.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace plyfold {

// Tells one file from another on the same machine, so the job knows when it meets its output.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What a listing tells of an entry before it is examined. kTrustedRegular is a regular file on
// a file system the file layer trusts to end reads short only at the end of a file and to list
// a file's own inode number: such an entry is safe to read without examining it first, opened
// with openListedFile(). A file layer that cannot tell lists regular files as kOther.
enum class EntryKind : unsigned char { kDirectory, kOther, kUnknown, kTrustedRegular };

// An open directory. Entries are opened relative to it, so the walk never builds long paths.
using DirectoryHandle = int;
// Stands for the working directory: names given with it are paths, as typed.
inline constexpr DirectoryHandle kWorkingDirectory = -100;

// One directory's names and kinds, the names stored back to back.
class Listing {
 public:
  void clear() {
    names_.clear();
    entries_.clear();
  }
  // inode: the entry's inode number as listed (0 when the listing does not give one).
  void add(std::string_view name, EntryKind kind, uint64_t inode = 0);
  // Ascending byte order, so the walk's order is the same on every system.
  void sortByName();
  size_t size() const { return entries_.size(); }
  // A name, followed in memory by a NUL byte so it can be passed to the system as it is.
  std::string_view name(size_t i) const {
    return std::string_view(names_).substr(entries_[i].offset, entries_[i].length);
  }
  EntryKind kind(size_t i) const { return entries_[i].kind; }
  uint64_t inode(size_t i) const { return entries_[i].inode; }

 private:
  struct Entry {
    size_t offset;
    uint64_t inode;
    uint32_t length;
    EntryKind kind;
  };
  std::string names_;
  std::vector<Entry> entries_;
};

// A regular file opened for reading. Opening refuses directories and other non-regular files;
// a file opened with openListedFile() is examined only when examine() is called.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // False until a file opened with openListedFile() is examined: identity() and size() are
  // not known before, and it may even have been replaced by something that is no regular file.
  virtual bool examined() const = 0;
  // Examines the open file, refusing what openFile() refuses, with the same failure texts.
  virtual Error examine() = 0;
  virtual FileIdentity identity() const = 0;
  // The size when opened (a hint: the file may change while it is read).
  virtual uint64_t size() const = 0;
  // Reads at the current position: bytes read, 0 at the end, or -1 with the cause in failure.
  virtual long read(char* buffer, size_t size, std::string& failure) = 0;
  // Reads at offset without moving the position; results as read().
  virtual long readAt(char* buffer, size_t size, uint64_t offset, std::string& failure) = 0;
};

// The output file, opened for reading and writing.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual FileIdentity identity() const = 0;
  // True for a regular file, which can be cut back to an earlier length.
  virtual bool canTruncate() const = 0;
  // Writes at the current position: bytes written, or -1 with the cause in failure.
  virtual long write(const char* data, size_t size, std::string& failure) = 0;
  // Cuts the file to length and moves the position there. Only when canTruncate().
  virtual Error truncate(uint64_t length) = 0;

  struct CopyOutcome {
    uint64_t copied = 0;
    bool reachedEnd = false;
  };
  // Copies the rest of input to the output in the kernel where the system can, at most
  // expected bytes (the size of that rest when the file was examined): reachedEnd once they
  // are copied or the file ended before. Stops at the first obstacle without a failure text:
  // the caller goes on with read() and write(), which then meet and name the real cause.
  virtual CopyOutcome copyFrom(InputFile& input, uint64_t expected) = 0;
};

// Writes into one output file while the caller goes on to wait for something else, one write
// at a time (on Linux, one of io_uring's workers writes into a regular file). The job's output
// writer owns it (output_writer.h, startWritingOut).
class WriteBehind {
 public:
  // Waits for a write still under way.
  virtual ~WriteBehind() = default;
  // Starts writing size bytes at the output's current position and returns at once (false:
  // nothing was started; OutputFile::write() is the way). The bytes stay untouched, and no
  // other call is made on the output, until finish().
  virtual bool start(const char* data, size_t size) = 0;
  // Whether finish() would return without waiting.
  virtual bool finished() = 0;
  // Waits for the write start() began and moves the output's position past the bytes it
  // wrote: their count, fewer when it met an obstacle (OutputFile::write() of the rest then
  // meets and names it), or -1 with the cause in failure when its outcome cannot be known.
  virtual long finish(std::string& failure) = 0;
};

// A wait of the job, named so that the one who is about to wait can first do what must come
// before it (concat/job.cpp, SectionWriter::beforeWaiting). The file layer tells which of its
// calls may wait, and how (FileSystem::openDirectoryFromCache, listingMayWait, lookupsMayHang,
// entriesMayHang).
enum class WaitKind : unsigned char {
  // A file read ahead has not come back yet: the job waits for the engine...
  kFileNotBack,
  // ... or a file is opened and read in turn.
  kFileInTurn,
  // Opening or listing a directory, which may wait for a local disk.
  kDirectory,
  // A wait on a network or FUSE file system, which may last for ever (a hung mount) and which
  // the kernel ends for no signal but one that ends the process: opening or listing a
  // directory, or looking up an entry, there...
  kDirectoryMayHang,
  // ... or opening or reading a file there.
  kFileMayHang,
};

// Reads files ahead of the job (concat/read_ahead_queue.h).
class ReadAhead;
struct StopRequest;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens path for reading and writing: created with permission bits 0666 when missing,
  // emptied when present.
  virtual Error createOutput(const std::string& path, std::unique_ptr<OutputFile>& out) = 0;

  // Examines the walk's root; a link is followed only when followLink is set.
  virtual Error examineRoot(const std::string& path, bool followLink, bool& isDirectory) = 0;

  // Opens the directory name in parent (a path when parent is kWorkingDirectory); a link is
  // followed only when followLink is set. path is the walk's path of it, for failure texts.
  virtual Error openDirectory(DirectoryHandle parent, std::string_view name, std::string_view path,
                              bool followLink, DirectoryHandle& out) = 0;
  // Opens it as openDirectory() does, but only where the system can without waiting (from the
  // kernel's caches): false, and nothing opened, where it cannot or cannot tell. Its failures
  // are not reported: openDirectory() then meets them.
  virtual bool openDirectoryFromCache(DirectoryHandle parent, std::string_view name,
                                      bool followLink, DirectoryHandle& out) = 0;
  // Whether listing a directory just opened may wait: for the disk (kDirectory), for ever
  // (kDirectoryMayHang), or not at all (nullopt).
  virtual std::optional<WaitKind> listingMayWait(DirectoryHandle directory) = 0;
  // Whether looking up an entry of a listed directory may wait for ever (it lies on a network
  // or FUSE file system)...
  virtual bool lookupsMayHang(DirectoryHandle directory) const = 0;
  // ... and whether opening (or reading) one may: also where an entry may be another file
  // system's mount point.
  virtual bool entriesMayHang(DirectoryHandle directory) const = 0;
  virtual Error identify(DirectoryHandle directory, std::string_view path, FileIdentity& out) = 0;
  // Reads all names of the directory ("." and ".." left out), unsorted.
  virtual Error listDirectory(DirectoryHandle directory, std::string_view path, Listing& out) = 0;
  // Reads names as listDirectory does, in the system's order, but stops soon after out holds
  // `enough` of them, so that a look at a few names of a huge directory costs what it uses.
  // A layer that cannot stop early reads them all.
  virtual Error listDirectoryStart(DirectoryHandle directory, std::string_view path, size_t enough,
                                   Listing& out) = 0;
  // Examines an entry without following a link.
  virtual Error examineEntry(DirectoryHandle directory, std::string_view name,
                             std::string_view path, bool& isDirectory) = 0;
  virtual void closeDirectory(DirectoryHandle directory) = 0;

  // Opens a file for reading, following links. A directory, FIFO, socket or device is refused
  // with a "read" failure, so nothing can block or read without end. The file may keep path
  // (for its failure texts): it must not outlive it.
  virtual Error openFile(DirectoryHandle directory, std::string_view name, std::string_view path,
                         std::unique_ptr<InputFile>& out) = 0;

  // Opens an entry that the listing showed as kTrustedRegular without examining it, which saves a
  // system call per file. Reads from it come back short only at its end, unless the entry was
  // replaced meanwhile (by a FIFO, say); so the reader examines it whenever a read fills the
  // space it was given, returns nothing or fails. Opens FIFOs without blocking.
  virtual Error openListedFile(DirectoryHandle directory, std::string_view name,
                               std::string_view path, std::unique_ptr<InputFile>& out) = 0;
};

// Passes every call on to another file layer: the base of a layer that changes a few of them.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  Error createOutput(const std::string& path, std::unique_ptr<OutputFile>& out) override {
    return inner_.createOutput(path, out);
  }
  Error examineRoot(const std::string& path, bool followLink, bool& isDirectory) override {
    return inner_.examineRoot(path, followLink, isDirectory);
  }
  Error openDirectory(DirectoryHandle parent, std::string_view name, std::string_view path,
                      bool followLink, DirectoryHandle& out) override {
    return inner_.openDirectory(parent, name, path, followLink, out);
  }
  bool openDirectoryFromCache(DirectoryHandle parent, std::string_view name, bool followLink,
                              DirectoryHandle& out) override {
    return inner_.openDirectoryFromCache(parent, name, followLink, out);
  }
  std::optional<WaitKind> listingMayWait(DirectoryHandle directory) override {
    return inner_.listingMayWait(directory);
  }
  bool lookupsMayHang(DirectoryHandle directory) const override {
    return inner_.lookupsMayHang(directory);
  }
  bool entriesMayHang(DirectoryHandle directory) const override {
    return inner_.entriesMayHang(directory);
  }
  Error identify(DirectoryHandle directory, std::string_view path, FileIdentity& out) override {
    return inner_.identify(directory, path, out);
  }
  Error listDirectory(DirectoryHandle directory, std::string_view path, Listing& out) override {
    return inner_.listDirectory(directory, path, out);
  }
  Error listDirectoryStart(DirectoryHandle directory, std::string_view path, size_t enough,
                           Listing& out) override {
    return inner_.listDirectoryStart(directory, path, enough, out);
  }
  Error examineEntry(DirectoryHandle directory, std::string_view name, std::string_view path,
                     bool& isDirectory) override {
    return inner_.examineEntry(directory, name, path, isDirectory);
  }
  void closeDirectory(DirectoryHandle directory) override { inner_.closeDirectory(directory); }
  Error openFile(DirectoryHandle directory, std::string_view name, std::string_view path,
                 std::unique_ptr<InputFile>& out) override {
    return inner_.openFile(directory, name, path, out);
  }
  Error openListedFile(DirectoryHandle directory, std::string_view name, std::string_view path,
                       std::unique_ptr<InputFile>& out) override {
    return inner_.openListedFile(directory, name, path, out);
  }

 protected:
  FileSystem& inner_;
};

// The system's file layer (on POSIX systems: openat, getdents, copy_file_range). On POSIX
// systems its waits (a full pipe, a long copy, the read-ahead's ring, an interrupted open or
// read) end once stop is requested, with a failure the job reports as its stop.
std::unique_ptr<FileSystem> makeSystemFileSystem(const StopRequest& stop);
std::unique_ptr<FileSystem> makeSystemFileSystem();
// The engine that reads listed regular files of the system's file layer ahead (io_uring on
// Linux), or null where the system offers none or refuses it: the job then reads each file in
// turn. Its waits end once stop is requested.
std::unique_ptr<ReadAhead> makeSystemReadAhead(const StopRequest& stop);
// The way to write behind the job's waits into an output the system's file layer created
// (io_uring, for a regular file on Linux), or null where the system offers none or refuses it:
// every write is then an ordinary one.
std::unique_ptr<WriteBehind> makeSystemWriteBehind(OutputFile& output);

}  // namespace plyfold
