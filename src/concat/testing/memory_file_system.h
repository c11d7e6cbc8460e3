#pragma once

// An in-memory tree behind the job's file-system interfaces, for tests of the walk and the job
// that need no real files: entries in any listing order, links, and failures
// injected where a disk would fail (listing, examining, opening, reading midway, writing once
// the device is full). It counts open directories so tests can see the walk's window hold.
// It can read ahead too: the engine takes each file's content when the job starts it, so a
// later failure or change shows only if the job opens the file again. A file can be marked as
// not fetched yet, so the job must wait for it, and the engine's waits end on a stop. Reads come
// back in any order the test chooses: each after some of the engine's later calls.

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/system_error.h"
#include "concat/file_system.h"
#include "concat/job.h"
#include "concat/read_ahead_queue.h"
#include "concat/stop_request.h"

namespace plyfold::memfs {

struct MemoryNode {
  // kSpecial: a FIFO, socket or device, which the file layer refuses to read.
  enum class Type { kDirectory, kFile, kLink, kSpecial };
  Type type = Type::kFile;
  uint64_t id = 0;
  MemoryNode* parent = nullptr;
  std::string content;           // a file's bytes
  std::string target;            // a link's path from the top
  MemoryNode* sameAs = nullptr;  // a second name of that file (a hard link)
  std::vector<std::pair<std::string, std::unique_ptr<MemoryNode>>> children;  // in listing order

  // Injected failures: the cause text to return.
  std::optional<std::string> failOpen, failList, failExamine, failRead;
  size_t readFailsAfter = 0;  // with failRead: bytes delivered before the failure
  // Called before each read of the file's bytes (of a directory: before it is listed).
  std::function<void()> onRead;
  // Read ahead, the engine has not fetched it when the job first asks: the job has to wait.
  bool slowToFetch = false;
  bool kindUnknown = false;  // the listing gives no kind, so the walk must examine it
  // A directory that may be listed but not searched: its entries can be neither examined nor
  // opened through it.
  bool searchDenied = false;
  // A directory on a network or FUSE mount: its listing, the lookups of its entries and the
  // openings and reads of its files are announced as waits that may last for ever.
  bool mayHang = false;

  MemoryNode* child(const std::string& name) const {
    for (const auto& [n, node] : children) {
      if (n == name) return node.get();
    }
    return nullptr;
  }
};

class MemoryFileSystem final : public FileSystem {
 public:
  MemoryFileSystem() { top_.type = MemoryNode::Type::kDirectory; }

  // Adds a file, making parent directories as needed; "a/b/c.txt".
  MemoryNode& addFile(const std::string& path, const std::string& content = "") {
    MemoryNode& node = add(path, MemoryNode::Type::kFile);
    node.content = content;
    return node;
  }
  MemoryNode& addDirectory(const std::string& path) {
    return add(path, MemoryNode::Type::kDirectory);
  }
  MemoryNode& addLink(const std::string& path, const std::string& target) {
    MemoryNode& node = add(path, MemoryNode::Type::kLink);
    node.target = target;
    return node;
  }
  // A second name of target's file, as a hard link gives it (listed as a file of its own).
  MemoryNode& addHardLink(const std::string& path, const std::string& target) {
    MemoryNode& node = add(path, MemoryNode::Type::kFile);
    node.sameAs = find(target);
    return node;
  }
  MemoryNode* find(const std::string& path) { return resolve(&top_, path, true); }
  MemoryNode& top() { return top_; }
  // Adds one entry to a directory, without looking up a path: for trees too deep for paths.
  MemoryNode& addChild(MemoryNode& dir, const std::string& name, MemoryNode::Type type) {
    auto node = std::make_unique<MemoryNode>();
    node->type = type;
    node->id = nextId_++;
    node->parent = &dir;
    MemoryNode& added = *node;
    dir.children.emplace_back(name, std::move(node));
    return added;
  }

  // Moves the entry at `path` into the directory at `toDirectory`, keeping its name, as a
  // rename by another program during the walk would.
  void move(const std::string& path, const std::string& toDirectory) {
    MemoryNode* node = resolve(&top_, path, false);
    MemoryNode* to = resolve(&top_, toDirectory, true);
    if (!node || !to || !node->parent) throw std::logic_error("move of a missing entry");
    auto& siblings = node->parent->children;
    auto it = std::find_if(siblings.begin(), siblings.end(),
                           [node](const auto& entry) { return entry.second.get() == node; });
    to->children.emplace_back(it->first, std::move(it->second));
    siblings.erase(it);
    node->parent = to;
  }

  // Takes the entry at `path` out of the tree, as an unlink or a rename out of sight by another
  // program would: one who has it open keeps it, as long as the caller keeps what is returned.
  std::unique_ptr<MemoryNode> detach(const std::string& path) {
    MemoryNode* node = resolve(&top_, path, false);
    if (!node || !node->parent) throw std::logic_error("detach of a missing entry");
    auto& siblings = node->parent->children;
    auto it = std::find_if(siblings.begin(), siblings.end(),
                           [node](const auto& entry) { return entry.second.get() == node; });
    std::unique_ptr<MemoryNode> detached = std::move(it->second);
    siblings.erase(it);
    detached->parent = nullptr;
    return detached;
  }

  // The output: a file of the tree (which may lie inside the walked part), failing with
  // "write PATH: no space left on device" once it holds fullAt bytes.
  std::optional<size_t> fullAt;
  bool outputCanTruncate = true;
  // The output takes writes behind (a regular file only): their bytes land at once, as a
  // kernel's worker would write them while the job waits, and are checked when the job asks
  // for the outcome; the job must leave them untouched and make no other call meanwhile.
  bool outputWritesBehind = false;
  // Such a write says it is still under way until the job waits for its outcome.
  bool writesBehindLandLate = false;
  // ... and its bytes reach the file only then: one who reads the file meanwhile (the job,
  // through another name of its output) finds them missing.
  bool writesBehindReachTheFileLate = false;
  size_t writesBehind = 0;  // started
  // Called after each change of the output's bytes, with all it holds then: what a kill at
  // that moment would leave on the disk.
  std::function<void(std::string_view content)> onOutputChanged;
  // Called as each call of the file layer, its engine or the output begins, with its name: the
  // steps at which a stop may come.
  std::function<void(std::string_view operation)> onStep;

  // List files as regular, with no inode number, so the job reads them ahead where it can
  // and cannot tell the output by its number.
  bool listRegular = false;
  // Read ahead in this many slots of readAheadSlot bytes (none when 0).
  size_t readAheadWindow = 0;
  size_t readAheadSlot = 64;
  // Files the engine asks to keep in flight (the whole window when 0); a test may change it
  // while the job runs, as the system's engine does once the disk keeps it waiting.
  size_t readAheadLead = 0;
  // How many of the engine's later calls a started read takes to come back (0: it is back, and
  // seen so, as it starts); null: 0. A file marked slowToFetch comes back only when waited for.
  std::function<size_t()> readAheadDelay;
  // Whether the engine gives up a file it starts (its request failed, say with EAGAIN or
  // ENOMEM, or was cancelled), leaving it to the job; null: never.
  std::function<bool()> readAheadGivesUp;
  // Results of the engine that held a file's bytes.
  size_t readAheadTaken = 0;
  // Whether the engine told the job to stop; its slots still in use when the job let it go.
  bool readAheadSaidStopped = false;
  size_t readAheadSlotsNotGivenBack = 0;
  // Ends the engine's waits, as the system's engine does (its take() then says so).
  StopRequest readAheadStop;
  // Called each time the job is about to wait for the engine (a file not fetched yet), with the
  // file waited for; and as a file is opened the ordinary way, with its path: the moments the
  // job may wait for a disk.
  std::function<void(const MemoryNode& file)> onReadAheadWaitFor;
  std::function<void(std::string_view path)> onOpenFile;
  // Files opened the ordinary way.
  size_t filesOpened = 0;
  // Called as the job gets a file's bytes: the engine hands over its whole content, or the file
  // is opened.
  std::function<void(const MemoryNode& file)> onFileBegun;
  // Called as each wait that may last for ever begins, with the path it is for; then, as the
  // system's layer does, the wait fails ("interrupted system call") once hangStop is requested.
  std::function<void(std::string_view path)> duringWaitThatMayHang;
  StopRequest hangStop;

  size_t openDirectories() const { return handles_.size(); }
  size_t mostOpenDirectories() const { return mostOpen_; }
  size_t directoriesOpened() const { return opened_; }
  size_t entriesExamined() const { return examined_; }

  Error createOutput(const std::string& path, std::unique_ptr<OutputFile>& out) override {
    MemoryNode* node = resolve(&top_, path, true);
    if (!node) node = &addFile(path);
    if (node->type != MemoryNode::Type::kFile) return "open " + path + ": is a directory";
    node->content.clear();
    out = std::make_unique<Output>(*this, *node, path);
    return std::nullopt;
  }

  Error examineRoot(const std::string& path, bool followLink, bool& isDirectory) override {
    stepOf("examine root");
    MemoryNode* node = resolve(&top_, path, followLink);
    if (!node) return "lstat " + path + ": no such file or directory";
    if (node->failExamine) return node->failExamine;
    isDirectory = node->type == MemoryNode::Type::kDirectory;
    return std::nullopt;
  }

  Error openDirectory(DirectoryHandle parent, std::string_view name, std::string_view path,
                      bool followLink, DirectoryHandle& out) override {
    stepOf("open directory");
    if (parent != kWorkingDirectory && nodeOf(parent)->mayHang) {
      if (Error stopped = waitThatMayHang("open", path)) return stopped;
    }
    if (parent != kWorkingDirectory && name != ".." && nodeOf(parent)->searchDenied) {
      return "open " + std::string(path) + ": permission denied";
    }
    MemoryNode* node = parent == kWorkingDirectory ? resolve(&top_, std::string(name), followLink)
                                                   : step(nodeOf(parent), std::string(name));
    if (!node) return "open " + std::string(path) + ": no such file or directory";
    if (node->failOpen) return node->failOpen;
    if (node->type == MemoryNode::Type::kLink) {
      return "open " + std::string(path) + ": too many levels of symbolic links";
    }
    if (node->type != MemoryNode::Type::kDirectory) {
      return "open " + std::string(path) + ": not a directory";
    }
    out = nextHandle_++;
    handles_[out] = node;
    mostOpen_ = std::max(mostOpen_, handles_.size());
    ++opened_;
    return std::nullopt;
  }

  // It cannot tell whether an open would wait, so every one may.
  bool openDirectoryFromCache(DirectoryHandle, std::string_view, bool, DirectoryHandle&) override {
    return false;
  }
  std::optional<WaitKind> listingMayWait(DirectoryHandle directory) override {
    if (nodeOf(directory)->mayHang) return WaitKind::kDirectoryMayHang;
    return std::nullopt;
  }
  bool lookupsMayHang(DirectoryHandle directory) const override {
    return directory != kWorkingDirectory && nodeOf(directory)->mayHang;
  }
  bool entriesMayHang(DirectoryHandle directory) const override {
    return lookupsMayHang(directory);
  }

  Error identify(DirectoryHandle directory, std::string_view, FileIdentity& out) override {
    out = {1, nodeOf(directory)->id};
    return std::nullopt;
  }

  Error listDirectory(DirectoryHandle directory, std::string_view path, Listing& out) override {
    return listDirectoryStart(directory, path, std::numeric_limits<size_t>::max(), out);
  }

  Error listDirectoryStart(DirectoryHandle directory, std::string_view path, size_t enough,
                           Listing& out) override {
    stepOf("list directory");
    MemoryNode* node = nodeOf(directory);
    if (node->mayHang) {
      if (Error stopped = waitThatMayHang("readdir", path)) return stopped;
    }
    if (node->onRead) node->onRead();
    if (node->failList) return node->failList;
    for (const auto& [name, child] : node->children) {
      if (out.size() >= enough) break;
      out.add(name, child->kindUnknown                            ? EntryKind::kUnknown
                    : child->type == MemoryNode::Type::kDirectory ? EntryKind::kDirectory
                    : child->type == MemoryNode::Type::kFile && listRegular
                        ? EntryKind::kTrustedRegular
                        : EntryKind::kOther);
    }
    return std::nullopt;
  }

  Error examineEntry(DirectoryHandle directory, std::string_view name, std::string_view path,
                     bool& isDirectory) override {
    stepOf("examine entry");
    ++examined_;
    if (nodeOf(directory)->mayHang) {
      if (Error stopped = waitThatMayHang("lstat", path)) return stopped;
    }
    if (nodeOf(directory)->searchDenied)
      return "lstat " + std::string(path) + ": permission denied";
    MemoryNode* node = nodeOf(directory)->child(std::string(name));
    if (!node) return "lstat " + std::string(path) + ": no such file or directory";
    if (node->failExamine) return node->failExamine;
    isDirectory = node->type == MemoryNode::Type::kDirectory;
    return std::nullopt;
  }

  void closeDirectory(DirectoryHandle directory) override {
    if (handles_.erase(directory) != 1) throw std::logic_error("closed a handle twice");
  }

  Error openFile(DirectoryHandle directory, std::string_view name, std::string_view path,
                 std::unique_ptr<InputFile>& out) override {
    stepOf("open file");
    if (directory != kWorkingDirectory && nodeOf(directory)->searchDenied) {
      return "open " + std::string(path) + ": permission denied";
    }
    if (onOpenFile) onOpenFile(path);
    const bool mayHang = directory != kWorkingDirectory && nodeOf(directory)->mayHang;
    if (mayHang) {
      if (Error stopped = waitThatMayHang("open", path)) return stopped;
    }
    MemoryNode* node = directory == kWorkingDirectory ? resolve(&top_, std::string(name), true)
                                                      : step(nodeOf(directory), std::string(name));
    for (int hops = 0; node && node->type == MemoryNode::Type::kLink && hops < 8; ++hops) {
      node = resolve(&top_, node->target, true);
    }
    const std::string p(path);
    if (!node) return "open " + p + ": no such file or directory";
    if (node->failOpen) return node->failOpen;
    if (node->type == MemoryNode::Type::kDirectory) return "read " + p + ": is a directory";
    if (node->type != MemoryNode::Type::kFile) return "read " + p + ": not a regular file";
    ++filesOpened;
    if (onFileBegun) onFileBegun(*node);
    out = std::make_unique<Input>(*this, *node, mayHang ? this : nullptr, p);
    return std::nullopt;
  }

  // Every file is opened the examining way: reads here come back short anywhere.
  Error openListedFile(DirectoryHandle directory, std::string_view name, std::string_view path,
                       std::unique_ptr<InputFile>& out) override {
    return openFile(directory, name, path, out);
  }

  // Its engine (see readAheadWindow), or null.
  std::unique_ptr<ReadAhead> startReadAhead() {
    if (readAheadWindow == 0) return nullptr;
    return std::make_unique<Ahead>(*this);
  }

  // Its write behind, into an output it created (see outputWritesBehind), or null.
  std::unique_ptr<WriteBehind> startWriteBehind(OutputFile& output);

 private:
  void stepOf(std::string_view operation) const {
    if (onStep) onStep(operation);
  }

  // The wait itself: the caller did what must come before it.
  Error waitThatMayHang(const char* operation, std::string_view path) {
    if (duringWaitThatMayHang) duringWaitThatMayHang(path);
    if (!hangStop.requested()) return std::nullopt;
    return failedOperation(operation, path, kInterrupted);
  }

  // Opens a file when it is started and reads it whole when the read comes back: after as many
  // of the engine's calls as readAheadDelay says, seen back only by a call that looks
  // (fetched(), take(), lookBack()), as the system's engine reaps completions. A file that
  // fails, is not a plain file, fills its slot or lies in a directory that cannot be searched
  // is left to the job. The file's onRead is called when the job takes its bytes. A stop ends
  // the waits, and once a wait has seen it every take() says so.
  class Ahead final : public ReadAhead {
   public:
    explicit Ahead(MemoryFileSystem& fs) : fs_(fs), slots_(fs.readAheadWindow) {}
    ~Ahead() override {
      fs_.readAheadSlotsNotGivenBack = static_cast<size_t>(
          std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.started; }));
    }
    size_t window() const override { return slots_.size(); }
    size_t lead() const override { return fs_.readAheadLead ? fs_.readAheadLead : window(); }
    void start(size_t slot, DirectoryHandle directory, std::string_view name) override {
      fs_.stepOf("start reading ahead");
      ++calls_;
      if (slots_.at(slot).started) throw std::logic_error("started a slot in use");
      MemoryNode* parent = fs_.nodeOf(directory);
      const MemoryNode* node = step(parent, std::string(name));
      const size_t delay = fs_.readAheadDelay ? fs_.readAheadDelay() : 0;
      const bool opened = node && (directory == kWorkingDirectory || !parent->searchDenied) &&
                          node->type == MemoryNode::Type::kFile && !node->failOpen &&
                          !(fs_.readAheadGivesUp && fs_.readAheadGivesUp());
      slots_[slot] = {.started = true,
                      .waitedFor = false,
                      .seenBack = false,
                      .backAt = calls_ + delay,
                      .content = std::nullopt,
                      .node = opened ? node : nullptr};
      if (delay == 0) look(slots_[slot]);
    }
    // A free slot's calls are no calls of the engine: they take no step and no time.
    bool fetched(size_t slot) override {
      if (!slots_.at(slot).started) return true;
      ++calls_;
      return look(slots_[slot]);
    }
    Fetched take(size_t slot) override {
      if (!slots_.at(slot).started) return stopSeen_ ? saidStopped() : Fetched{};
      fs_.stepOf("take what was read ahead");
      ++calls_;
      Slot& s = slots_[slot];
      if (!look(s)) {
        if (fs_.onReadAheadWaitFor && s.node) fs_.onReadAheadWaitFor(*s.node);
        s.waitedFor = true;
        look(s);
        if (fs_.readAheadStop.requested()) stopSeen_ = true;
      }
      s.started = false;
      if (s.content && s.node->onRead) s.node->onRead();
      if (stopSeen_) return saidStopped();
      if (!s.content) return {};
      ++fs_.readAheadTaken;
      if (fs_.onFileBegun) fs_.onFileBegun(*s.node);
      return {.kind = Fetched::Kind::kContent, .content = *s.content};
    }
    std::optional<std::string_view> peek(size_t slot) override {
      const Slot& s = slots_.at(slot);
      if (!s.started || !s.seenBack || stopSeen_ || !s.content) return std::nullopt;
      return *s.content;
    }
    void abandon(size_t slot) override { slots_.at(slot).started = false; }
    void lookBack() override {
      ++calls_;
      for (Slot& s : slots_) {
        if (s.started) look(s);
      }
    }

   private:
    Fetched saidStopped() {
      fs_.readAheadSaidStopped = true;
      return {.kind = Fetched::Kind::kStopped, .content = {}};
    }

    struct Slot {
      bool started = false;
      bool waitedFor = false;
      bool seenBack = false;
      size_t backAt = 0;  // the engine's call from which the read is back
      std::optional<std::string> content;
      const MemoryNode* node = nullptr;
    };

    // Whether the slot's read is back, noting it so: the file is read as it comes back.
    bool look(Slot& s) const {
      const bool back = !s.node || s.waitedFor || (!s.node->slowToFetch && calls_ >= s.backAt);
      if (back && !s.seenBack) {
        s.seenBack = true;
        if (s.node && !s.node->failRead && !s.node->content.empty() &&
            s.node->content.size() < fs_.readAheadSlot) {
          s.content = s.node->content;
        }
      }
      return back;
    }

    MemoryFileSystem& fs_;
    std::vector<Slot> slots_;
    size_t calls_ = 0;
    bool stopSeen_ = false;
  };

  // Its size is the one the file had when it was opened, as fstat() said then.
  class Input final : public InputFile {
   public:
    // onMount: the file system it lies on, when its reads may wait for ever.
    Input(const MemoryFileSystem& fs, const MemoryNode& node, MemoryFileSystem* onMount,
          std::string path)
        : fs_(fs),
          node_(node),
          size_(node.content.size()),
          onMount_(onMount),
          path_(std::move(path)) {}
    bool examined() const override { return true; }
    Error examine() override { return std::nullopt; }
    FileIdentity identity() const override { return {1, node_.id}; }
    uint64_t size() const override { return size_; }
    long read(char* buffer, size_t size, std::string& failure) override {
      const long n = readAt(buffer, size, position_, failure);
      if (n > 0) position_ += static_cast<size_t>(n);
      return n;
    }
    long readAt(char* buffer, size_t size, uint64_t offset, std::string& failure) override {
      fs_.stepOf("read file");
      if (onMount_) {
        if (Error stopped = onMount_->waitThatMayHang("read", path_)) {
          failure = *stopped;
          return -1;
        }
      }
      if (node_.onRead) node_.onRead();
      size_t end = node_.content.size();
      if (node_.failRead) {
        if (offset >= node_.readFailsAfter) {
          failure = *node_.failRead;
          return -1;
        }
        end = std::min(end, node_.readFailsAfter);  // the file may have shrunk meanwhile
      }
      if (offset >= end) return 0;
      // Small pieces, so that the job's handling of partial reads is exercised.
      const size_t n = std::min<size_t>({size, end - offset, 7});
      std::memcpy(buffer, node_.content.data() + offset, n);
      return static_cast<long>(n);
    }

   private:
    const MemoryFileSystem& fs_;
    const MemoryNode& node_;
    const uint64_t size_;
    MemoryFileSystem* const onMount_;
    const std::string path_;
    size_t position_ = 0;
  };

  class Output final : public OutputFile {
   public:
    Output(MemoryFileSystem& fs, MemoryNode& node, std::string path)
        : fs_(fs), node_(node), path_(std::move(path)) {}
    FileIdentity identity() const override { return {1, node_.id}; }
    bool canTruncate() const override { return fs_.outputCanTruncate; }
    long write(const char* data, size_t size, std::string& failure) override {
      fs_.stepOf("write output");
      if (underWay_) throw std::logic_error("write while a write is under way");
      size_t room = size;
      if (fs_.fullAt) room = *fs_.fullAt > position_ ? *fs_.fullAt - position_ : 0;
      if (room == 0) {
        failure = "write " + path_ + ": no space left on device";
        return -1;
      }
      const size_t n = std::min(size, room);
      if (node_.content.size() < position_ + n) node_.content.resize(position_ + n);
      node_.content.replace(position_, n, data, n);
      position_ += n;
      changed();
      return static_cast<long>(n);
    }
    // The write behind's calls (see Behind).
    bool startWriting(const char* data, size_t size) {
      fs_.stepOf("start writing output");
      if (underWay_) throw std::logic_error("write started while one is under way");
      std::string failure;  // met again by the job's ordinary write of the rest
      if (fs_.writesBehindReachTheFileLate) {
        underWay_ = {.data = data, .bytes = std::string(data, size), .landed = -1};
        ++fs_.writesBehind;
        return true;
      }
      const long n = write(data, size, failure);
      underWay_ = {.data = data, .bytes = std::string(data, size), .landed = n > 0 ? n : 0};
      ++fs_.writesBehind;
      return true;
    }
    bool writingFinished() const { return !fs_.writesBehindLandLate; }
    long finishWriting() {
      fs_.stepOf("finish writing output");
      if (!underWay_) throw std::logic_error("no write under way");
      if (std::string(underWay_->data, underWay_->bytes.size()) != underWay_->bytes) {
        throw std::logic_error("bytes of a write under way changed");
      }
      long landed = underWay_->landed;
      if (landed < 0) {  // written only now
        const std::string bytes = std::move(underWay_->bytes);
        underWay_.reset();
        std::string failure;
        landed = std::max(0L, write(bytes.data(), bytes.size(), failure));
      }
      underWay_.reset();
      return landed;
    }
    // No kernel here: contents are copied through the job's buffer.
    CopyOutcome copyFrom(InputFile&, uint64_t) override { return {}; }
    Error truncate(uint64_t length) override {
      if (underWay_) throw std::logic_error("truncate while a write is under way");
      if (!fs_.outputCanTruncate) throw std::logic_error("truncate on an output that cannot");
      fs_.stepOf("cut output");
      node_.content.resize(length);
      position_ = length;
      changed();
      return std::nullopt;
    }

   private:
    void changed() const {
      if (fs_.onOutputChanged) fs_.onOutputChanged(node_.content);
    }

    struct UnderWay {
      const char* data;
      std::string bytes;  // as handed over
      long landed;        // -1: not yet in the file
    };

    MemoryFileSystem& fs_;
    MemoryNode& node_;
    const std::string path_;
    size_t position_ = 0;
    std::optional<UnderWay> underWay_;
  };

  // Writes behind into an Output, which keeps the write under way and checks its use.
  class Behind final : public WriteBehind {
   public:
    explicit Behind(Output& output) : output_(output) {}
    bool start(const char* data, size_t size) override { return output_.startWriting(data, size); }
    bool finished() override { return output_.writingFinished(); }
    long finish(std::string& /*failure*/) override { return output_.finishWriting(); }

   private:
    Output& output_;
  };

  MemoryNode& add(const std::string& path, MemoryNode::Type type) {
    MemoryNode* dir = &top_;
    size_t start = 0;
    for (;;) {
      const size_t slash = path.find('/', start);
      const std::string name = path.substr(start, slash - start);
      MemoryNode* next = dir->child(name);
      if (!next) {
        next =
            &addChild(*dir, name, slash == std::string::npos ? type : MemoryNode::Type::kDirectory);
      }
      if (slash == std::string::npos) return *next;
      dir = next;
      start = slash + 1;
    }
  }

  MemoryNode* nodeOf(DirectoryHandle handle) const {
    auto it = handles_.find(handle);
    if (it == handles_.end()) throw std::logic_error("used a handle that is not open");
    return it->second;
  }

  static MemoryNode* step(MemoryNode* dir, const std::string& name) {
    if (!dir || dir->type != MemoryNode::Type::kDirectory) return nullptr;
    if (name == ".") return dir;
    if (name == "..") return dir->parent ? dir->parent : dir;
    MemoryNode* child = dir->child(name);
    return child && child->sameAs ? child->sameAs : child;
  }

  // Resolves a path from the top; links on the way are followed, a final one only when asked
  // (or when the path ends in "/").
  MemoryNode* resolve(MemoryNode* from, const std::string& path, bool followLast, int depth = 0) {
    if (depth > 8) return nullptr;
    MemoryNode* node = from;
    const bool trailingSlash = !path.empty() && path.back() == '/';
    size_t start = !path.empty() && path[0] == '/' ? 1 : 0;
    if (path.empty()) return nullptr;
    while (start < path.size()) {
      size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      const std::string name = path.substr(start, slash - start);
      start = slash + 1;
      if (name.empty()) continue;
      node = step(node, name);
      if (!node) return nullptr;
      const bool last = start >= path.size();
      if (node->type == MemoryNode::Type::kLink && (!last || followLast || trailingSlash)) {
        node = resolve(&top_, node->target, true, depth + 1);
        if (!node) return nullptr;
      }
    }
    return node;
  }

  MemoryNode top_;
  uint64_t nextId_ = 1;
  std::map<DirectoryHandle, MemoryNode*> handles_;
  DirectoryHandle nextHandle_ = 3;
  size_t mostOpen_ = 0;
  size_t opened_ = 0;
  size_t examined_ = 0;
};

inline std::unique_ptr<WriteBehind> MemoryFileSystem::startWriteBehind(OutputFile& output) {
  auto* file = dynamic_cast<Output*>(&output);
  if (!file || !outputWritesBehind || !outputCanTruncate) return nullptr;
  return std::make_unique<Behind>(*file);
}

// The job over the memory file system, with its engine and its write behind unless the options
// bring their own.
inline Error runConcatenation(MemoryFileSystem& fs, const std::string& dir,
                              const std::string& fileType, const std::string& outputFile,
                              bool removeSpaces, JobOptions options = {}) {
  if (!options.readAhead) options.readAhead = [&fs] { return fs.startReadAhead(); };
  if (!options.writeBehind) {
    options.writeBehind = [&fs](OutputFile& output) { return fs.startWriteBehind(output); };
  }
  return plyfold::runConcatenation(fs, dir, fileType, outputFile, removeSpaces, options);
}

}  // namespace plyfold::memfs
