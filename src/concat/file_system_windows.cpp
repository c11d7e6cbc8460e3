// The file layer on Windows, through the wide-character API: names go to the system as UTF-16
// and come back as UTF-8 (see base/utf.h for names that are not valid UTF-16).
//
// The walk's root and the output are used as typed, so relative paths, drive-relative paths such
// as "C:" and "/" as the current drive's root mean what they mean to every Windows program; only
// when their full path is past the system's 260-character limit do they go to the system as
// that full path in extended-length form (the headers and messages keep them as typed). Below the
// root, entries are reached by the directory's full path in extended-length form ("\\?\C:\...")
// plus the name, so trees deeper than the 260-character path limit walk like any other, and names
// with trailing dots or blanks, or named like devices ("con", "nul"), are taken literally. That
// holds below a root typed as a device path ("\\.\C:\...") too: the system would trim the names
// in such a path, so its directories are reached as "\\?\C:\...".
//
// A reparse point that stands for another name (a symbolic link, a junction, a mount point) is
// a link: it is never descended, and reading it reads what it points to. Other reparse points
// (for example files kept in the cloud, or deduplicated ones) are the files or directories they
// hold.
//
// Cause texts are "op path: reason" with the system's own message as the reason. The
// operations are named:
//   open                  opening the output, a directory or a file to read
//   GetFileAttributesEx   examining an entry without following a link
//   CreateFile            examining a root given with a trailing separator (the link followed)
//   FindFirstFile         starting a directory's listing
//   FindNextFile          reading the rest of a listing
//   GetFileInformationByHandle   identifying an open directory
//   read                  reading a file; also a matched directory or device:
//                         "read PATH: is a directory", "read PATH: not a regular file"
//   write                 writing the output
//   truncate              taking back a section whose content could not be read
//
// The output is opened with FILE_SHARE_READ | FILE_SHARE_WRITE, so others (and the job itself,
// when the output lies in the walked tree) can read it while it is written.

#include <windows.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/system_error.h"
#include "base/utf.h"
#include "concat/file_system.h"
#include "concat/read_ahead_queue.h"
#include "concat/stop_request.h"
#include "concat/wide_path.h"

namespace plyfold {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

const wchar_t* wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::u16string fromWide(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class WindowsInputFile final : public InputFile {
 public:
  WindowsInputFile(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info, std::string_view path)
      : handle_(handle),
        identity_(identityOf(info)),
        size_((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow),
        path_(path) {}
  ~WindowsInputFile() override { CloseHandle(handle_); }

  // Opened the examining way only.
  bool examined() const override { return true; }
  Error examine() override { return std::nullopt; }
  FileIdentity identity() const override { return identity_; }
  uint64_t size() const override { return size_; }

  long read(char* buffer, size_t size, std::string& failure) override {
    DWORD got = 0;
    if (!ReadFile(handle_, buffer, clamp(size), &got, nullptr)) {
      failure = failedOperation("read", path_, GetLastError());
      return -1;
    }
    return static_cast<long>(got);
  }

  // The handle is synchronous, so the read also moves the file position; the job reads a file
  // either this way or with read(), never both.
  long readAt(char* buffer, size_t size, uint64_t offset, std::string& failure) override {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(handle_, buffer, clamp(size), &got, &at)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) return 0;
      failure = failedOperation("read", path_, error);
      return -1;
    }
    return static_cast<long>(got);
  }

 private:
  // One call moves at most what a DWORD and the result's long can count.
  static DWORD clamp(size_t size) {
    return static_cast<DWORD>(std::min<size_t>(size, std::numeric_limits<long>::max() / 2 + 1));
  }

  const HANDLE handle_;
  const FileIdentity identity_;
  const uint64_t size_;
  const std::string_view path_;
};

class WindowsOutputFile final : public OutputFile {
 public:
  WindowsOutputFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {
    regular_ = GetFileType(handle_) == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION info;
    if (regular_ && GetFileInformationByHandle(handle_, &info)) identity_ = identityOf(info);
  }
  ~WindowsOutputFile() override { CloseHandle(handle_); }

  FileIdentity identity() const override { return identity_; }
  bool canTruncate() const override { return regular_; }
  // Written in the ordinary way only, and copied through memory.
  CopyOutcome copyFrom(InputFile&, uint64_t) override { return {}; }

  long write(const char* data, size_t size, std::string& failure) override {
    const DWORD want =
        static_cast<DWORD>(std::min<size_t>(size, std::numeric_limits<long>::max() / 2 + 1));
    DWORD written = 0;
    if (!WriteFile(handle_, data, want, &written, nullptr)) {
      failure = failedOperation("write", path_, GetLastError());
      return -1;
    }
    if (written == 0 && want > 0) {
      // Nothing taken and no error: report it like a full disk rather than wait forever.
      failure = failedOperation("write", path_, ERROR_DISK_FULL);
      return -1;
    }
    return static_cast<long>(written);
  }

  Error truncate(uint64_t length) override {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_)) {
      return failedOperation("truncate", path_, GetLastError());
    }
    return std::nullopt;
  }

 private:
  const HANDLE handle_;
  const std::string path_;
  FileIdentity identity_;
  bool regular_ = false;
};

class WindowsFileSystem final : public FileSystem {
 public:
  ~WindowsFileSystem() override {
    for (Directory& directory : directories_) {
      if (directory.handle != INVALID_HANDLE_VALUE) CloseHandle(directory.handle);
    }
  }

  Error createOutput(const std::string& path, std::unique_ptr<OutputFile>& out) override {
    // OPEN_ALWAYS and then cutting to zero, because CREATE_ALWAYS refuses an existing hidden
    // file; a new file is an ordinary one that is not read-only.
    const HANDLE handle = CreateFileW(wide(systemPathOf(path)), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failedOperation("open", path, GetLastError());
    if (GetFileType(handle) == FILE_TYPE_DISK && !SetEndOfFile(handle)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      return failedOperation("open", path, error);
    }
    out = std::make_unique<WindowsOutputFile>(handle, path);
    return std::nullopt;
  }

  Error examineRoot(const std::string& path, bool followLink, bool& isDirectory) override {
    const std::u16string name = systemPathOf(path);
    if (followLink) {
      const HANDLE handle = CreateFileW(wide(name), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (handle == INVALID_HANDLE_VALUE)
        return failedOperation("CreateFile", path, GetLastError());
      BY_HANDLE_FILE_INFORMATION info;
      const bool ok = GetFileInformationByHandle(handle, &info);
      const DWORD error = GetLastError();
      CloseHandle(handle);
      if (!ok) return failedOperation("CreateFile", path, error);
      isDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      return std::nullopt;
    }
    return examine(name, path, isDirectory);
  }

  // The system does not tell whether opening and listing will wait: every open may, and the
  // wait before it stands for the listing's too.
  bool openDirectoryFromCache(DirectoryHandle, std::string_view, bool, DirectoryHandle&) override {
    return false;
  }
  std::optional<WaitKind> listingMayWait(DirectoryHandle) override { return std::nullopt; }
  bool lookupsMayHang(DirectoryHandle) const override { return false; }
  bool entriesMayHang(DirectoryHandle) const override { return false; }

  Error openDirectory(DirectoryHandle parent, std::string_view name, std::string_view path,
                      bool followLink, DirectoryHandle& out) override {
    std::u16string full;
    if (parent == kWorkingDirectory) {
      full = fullPathOf(utf8ToUtf16(name, LoneSurrogates::kKeep));
      if (full.empty()) return failedOperation("open", path, GetLastError());
      full = extendedLengthPath(full);
    } else if (name == "..") {
      full = parentPath(directories_[parent].path);
    } else {
      full = childPath(directories_[parent].path, utf8ToUtf16(name, LoneSurrogates::kKeep));
    }
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE handle = CreateFileW(wide(full), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failedOperation("open", path, GetLastError());
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      return failedOperation("open", path, error);
    }
    const bool directory = followLink ? (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                      : isDirectoryToWalk(tag.FileAttributes, tag.ReparseTag);
    if (!directory) {
      // It was replaced by a file or a link since it was examined.
      CloseHandle(handle);
      return failedOperation("open", path, ERROR_DIRECTORY);
    }
    out = store(handle, std::move(full));
    return std::nullopt;
  }

  Error identify(DirectoryHandle directory, std::string_view path, FileIdentity& out) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(directories_[directory].handle, &info)) {
      return failedOperation("GetFileInformationByHandle", path, GetLastError());
    }
    out = identityOf(info);
    return std::nullopt;
  }

  Error listDirectory(DirectoryHandle directory, std::string_view path, Listing& out) override {
    return listDirectoryStart(directory, path, std::numeric_limits<size_t>::max(), out);
  }

  Error listDirectoryStart(DirectoryHandle directory, std::string_view path, size_t enough,
                           Listing& out) override {
    WIN32_FIND_DATAW found;
    const std::u16string pattern = childPath(directories_[directory].path, u"*");
    const HANDLE search =
        FindFirstFileExW(wide(pattern), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                         FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // A drive's empty root has not even "." and "..".
      if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
      return failedOperation("FindFirstFile", path, error);
    }
    do {
      add(found, out);
      if (out.size() >= enough) {
        FindClose(search);
        return std::nullopt;
      }
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) return failedOperation("FindNextFile", path, error);
    return std::nullopt;
  }

  Error examineEntry(DirectoryHandle directory, std::string_view name, std::string_view path,
                     bool& isDirectory) override {
    return examine(entryPath(directory, name), path, isDirectory);
  }

  void closeDirectory(DirectoryHandle directory) override {
    CloseHandle(directories_[directory].handle);
    directories_[directory].handle = INVALID_HANDLE_VALUE;
    directories_[directory].path.clear();
    free_.push_back(directory);
  }

  // Every file is examined when opened, and read in turn.
  Error openListedFile(DirectoryHandle directory, std::string_view name, std::string_view path,
                       std::unique_ptr<InputFile>& out) override {
    return openFile(directory, name, path, out);
  }

  Error openFile(DirectoryHandle directory, std::string_view name, std::string_view path,
                 std::unique_ptr<InputFile>& out) override {
    // Links are followed. Directories open too (backup semantics), so that a link to one is
    // told apart from a file that cannot be opened.
    const HANDLE handle =
        CreateFileW(wide(entryPath(directory, name)), GENERIC_READ, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failedOperation("open", path, GetLastError());
    // Consoles, pipes and other devices could block or never end: refused, like directories.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      return failedOperation("read", path, "not a regular file");
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      return failedOperation("read", path, error);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      CloseHandle(handle);
      return failedOperation("read", path, "is a directory");
    }
    out = std::make_unique<WindowsInputFile>(handle, info, path);
    return std::nullopt;
  }

 private:
  struct Directory {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::u16string path;  // full, extended-length
  };

  // A path as typed, in the form it goes to the system (see typedPathForSystem).
  static std::u16string systemPathOf(std::string_view typed) {
    const std::u16string name = utf8ToUtf16(typed, LoneSurrogates::kKeep);
    return typedPathForSystem(name, fullPathOf(name));
  }

  // The full path of a path as typed; empty when the system cannot make it.
  static std::u16string fullPathOf(const std::u16string& typed) {
    const DWORD needed = GetFullPathNameW(wide(typed), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::u16string full(needed, u'\0');
    const DWORD length =
        GetFullPathNameW(wide(typed), needed, reinterpret_cast<wchar_t*>(full.data()), nullptr);
    if (length == 0 || length >= needed) return {};
    full.resize(length);
    return full;
  }

  std::u16string entryPath(DirectoryHandle directory, std::string_view name) const {
    if (directory == kWorkingDirectory) return systemPathOf(name);
    return childPath(directories_[directory].path, utf8ToUtf16(name, LoneSurrogates::kKeep));
  }

  static Error examine(const std::u16string& name, std::string_view path, bool& isDirectory) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(name), GetFileExInfoStandard, &data)) {
      return failedOperation("GetFileAttributesEx", path, GetLastError());
    }
    DWORD tag = 0;
    constexpr DWORD kDirectoryReparsePoint =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((data.dwFileAttributes & kDirectoryReparsePoint) == kDirectoryReparsePoint) {
      // Only the reparse point itself tells what kind it is. When it cannot be asked, it is
      // taken for a link: a walk that does not descend is the safe side.
      tag = IO_REPARSE_TAG_SYMLINK;
      const HANDLE handle =
          CreateFileW(wide(name), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        FILE_ATTRIBUTE_TAG_INFO info{};
        if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
          tag = info.ReparseTag;
        }
        CloseHandle(handle);
      }
    }
    isDirectory = isDirectoryToWalk(data.dwFileAttributes, tag);
    return std::nullopt;
  }

  static void add(const WIN32_FIND_DATAW& found, Listing& out) {
    const wchar_t* name = found.cFileName;
    if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) return;
    // For a reparse point, the listing carries its tag.
    const EntryKind kind = isDirectoryToWalk(found.dwFileAttributes, found.dwReserved0)
                               ? EntryKind::kDirectory
                               : EntryKind::kOther;
    out.add(utf16ToUtf8(fromWide(name), LoneSurrogates::kKeep), kind);
  }

  DirectoryHandle store(HANDLE handle, std::u16string path) {
    DirectoryHandle id;
    if (!free_.empty()) {
      id = free_.back();
      free_.pop_back();
    } else {
      id = static_cast<DirectoryHandle>(directories_.size());
      directories_.emplace_back();
    }
    directories_[id] = Directory{handle, std::move(path)};
    return id;
  }

  std::vector<Directory> directories_;
  std::vector<DirectoryHandle> free_;
};

}  // namespace

// A stop is heard between the job's steps: the console's control events come on a thread of
// their own, so nothing here waits for them.
std::unique_ptr<FileSystem> makeSystemFileSystem(const StopRequest&) {
  return std::make_unique<WindowsFileSystem>();
}

std::unique_ptr<FileSystem> makeSystemFileSystem() { return makeSystemFileSystem(StopRequest{}); }

// Files are read in turn here.
std::unique_ptr<ReadAhead> makeSystemReadAhead(const StopRequest&) { return nullptr; }

// Every write is an ordinary one here.
std::unique_ptr<WriteBehind> makeSystemWriteBehind(OutputFile&) { return nullptr; }

}  // namespace plyfold
