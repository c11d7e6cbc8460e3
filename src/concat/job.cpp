// The job, in its components (the rules they keep are listed in job.h):
// - the walk (walk.cpp) lists each directory, sorts its names by bytes and visits its entries;
//   it closes the directories it leaves through DirectoryPins, which keep those open that files
//   waiting to be written still need;
// - SectionWriter, the walk's visitor, fetches each matched file one of two ways, chosen once in
//   visitFile: in turn (fetchInTurn, as the walk meets it) or through the read-ahead queue
//   (queue, then fetchOldest when its turn comes: its whole content from the engine, or the file
//   opened now). Both ways open files through open() and give a Turn, which write() makes the
//   section of; before a wait it writes out what is finished (beforeWaiting);
// - ContentReader reads one file's content, bounded by its size when opened, blind or examined;
// - OutputGuard (output_guard.h) tells the output's own bytes from another file's;
// - OutputWriter (output_writer.h) gathers the sections, writes them in few calls (behind a wait
//   where it can), cuts back a section that failed, and names each failed write's part;
// - the read-ahead engine (uring_read_ahead_linux.cpp) behind the queue (read_ahead_queue.h).

#include "concat/job.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "concat/compact.h"
#include "concat/output_guard.h"
#include "concat/output_writer.h"
#include "concat/read_ahead_queue.h"

namespace plyfold {

namespace {

bool endsWith(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// Reads one matched file's content in pieces, at most as many bytes as its size said when it
// was examined: a file that grows meanwhile gives that prefix, so no file, the output reached
// under another identity among them (another mount of it), can feed on the output. A file
// whose size says nothing (0: a pseudo file of /proc) is read until a read returns nothing.
// For the output file itself, met inside the walk, it reads only the bytes written before its
// section.
//
// A file opened without being examined (see FileSystem::openListedFile) is read blind first: a
// read that comes back short holds the whole content, so most small files cost no fstat(). A
// read that fills its space, returns nothing or fails examines the file before going on; so
// does a read of exactly as many bytes as the output holds, since the file may be the output
// reached under another name (another mount of it, a link that replaced the entry).
class ContentReader {
 public:
  // What one read() gave. A count is only ever a count: the other outcomes are kinds of their
  // own.
  struct Piece {
    enum class Kind : unsigned char {
      kBytes,    // length bytes were read
      kEnd,      // the content is over
      kFailure,  // the cause is set
      // The file turned out to be the output: the caller writes out all it gathered and reads
      // again, now the bytes before the section.
      kOutputFound,
    };
    Kind kind = Kind::kEnd;
    size_t length = 0;
  };

  // Run before each read where a read may wait for ever: a failure returned fails the read.
  using BeforeRead = std::function<Error()>;

  ContentReader(InputFile& input, const OutputGuard& guard, const BeforeRead* beforeRead)
      : input_(input),
        guard_(guard),
        beforeRead_(beforeRead),
        sectionStart_(guard.ownSectionLength()) {
    if (input.examined()) learnSize();
  }

  bool known() const { return input_.examined(); }
  bool isOutput() const { return isOutput_; }

  // How much to ask for next: one byte more than the rest of the expected size, so that a
  // regular file usually ends after a single short read instead of one more read of nothing.
  size_t nextSize(size_t most) const {
    if (total_ >= expected_) return most;
    return static_cast<size_t>(std::min<uint64_t>(most, expected_ - total_ + 1));
  }

  // The next piece of the content.
  Piece read(char* buffer, size_t size, std::string& cause) {
    if (ended_) return {Piece::Kind::kEnd};
    if (!known()) return readBlind(buffer, size, cause);
    if (total_ >= limit_) {
      ended_ = true;
      return {Piece::Kind::kEnd};
    }
    size = static_cast<size_t>(std::min<uint64_t>(size, limit_ - total_));
    if (beforeRead_) {
      if (Error refused = (*beforeRead_)()) {
        cause = *refused;
        return {Piece::Kind::kFailure};
      }
    }
    const long n =
        isOutput_ ? input_.readAt(buffer, size, total_, cause) : input_.read(buffer, size, cause);
    if (n > 0) {
      total_ += static_cast<uint64_t>(n);
      // A regular file reads short at its end (or before a failure, which the next read
      // reports: so only a short read that reaches the size ends it).
      if (static_cast<size_t>(n) < size && total_ == expected_) ended_ = true;
    }
    return pieceOf(n);
  }

  // The bytes still expected (0 for a file not yet examined): the kernel copies no more.
  uint64_t remaining() const { return total_ < expected_ ? expected_ - total_ : 0; }
  // After a kernel copy: whether it may have stopped early and reading must go on.
  bool copyMayHaveStoppedEarly() const { return total_ < expected_; }

  void addCopied(uint64_t n) { total_ += n; }

 private:
  // A system read's result: bytes read, 0 at the end, or -1 with the cause.
  static Piece pieceOf(long n) {
    if (n > 0) return {Piece::Kind::kBytes, static_cast<size_t>(n)};
    return {n == 0 ? Piece::Kind::kEnd : Piece::Kind::kFailure};
  }

  Piece readBlind(char* buffer, size_t size, std::string& cause) {
    const long n = input_.read(buffer, size, cause);
    if (n > 0 && static_cast<size_t>(n) < size &&
        guard_.trustsShortBlindRead(static_cast<uint64_t>(n))) {
      total_ = static_cast<uint64_t>(n);
      ended_ = true;
      return pieceOf(n);
    }
    // A directory, FIFO or device put in the entry's place is refused here, with the text an
    // examining open gives; a read failure of a regular file keeps its own.
    if (Error refusal = input_.examine()) {
      cause = *refusal;
      return {Piece::Kind::kFailure};
    }
    if (n < 0) return pieceOf(n);
    learnSize();
    if (isOutput_) return {Piece::Kind::kOutputFound};
    total_ = static_cast<uint64_t>(n);
    return pieceOf(n);
  }

  void learnSize() {
    isOutput_ = guard_.isTheOutput(input_.identity());
    expected_ = isOutput_ ? sectionStart_ : input_.size();
    limit_ = isOutput_ || expected_ > 0 ? expected_ : std::numeric_limits<uint64_t>::max();
  }

  InputFile& input_;
  const OutputGuard& guard_;
  const BeforeRead* const beforeRead_;
  const uint64_t sectionStart_;
  bool isOutput_ = false;
  uint64_t limit_ = std::numeric_limits<uint64_t>::max();
  uint64_t expected_ = 0;
  uint64_t total_ = 0;
  bool ended_ = false;
};

// Writes the sections. With a read-ahead engine, each matched file waits in a queue while the
// engine opens and reads it and the walk goes on; the oldest is written when as many wait as
// the engine keeps in flight, or the walk is over, so sections and failures come strictly in
// walk order.
class SectionWriter final : public WalkVisitor {
 public:
  SectionWriter(FileSystem& fs, OutputWriter& writer, const std::string& fileType,
                bool removeSpaces, const JobOptions& options, ReadAhead* readAhead,
                DirectoryPins& pins)
      : fs_(fs),
        writer_(writer),
        fileType_(fileType),
        removeSpaces_(removeSpaces),
        options_(options),
        guard_(writer.file().identity(), writer) {
    if (readAhead) waiting_.emplace(*readAhead, pins);
  }

  Error visitFile(const WalkEntry& entry) override {
    if (Error failure = noteFailure(checkpoint())) return failure;
    if (!endsWith(entry.name, fileType_)) return std::nullopt;
    return waiting_ ? queue(entry) : noteFailure(writeInTurn(entry));
  }

  Error visitDirectory(std::string_view) override { return noteFailure(checkpoint()); }

  bool stopped() const { return stopped_; }

  // Whether a file's failure, a failed write or a stop ended the walk.
  bool failed() const { return failed_; }

  // Writes the files still waiting; the first failure among them, or a stop, ends it.
  Error writeWaiting() {
    while (waiting_ && !waiting_->empty()) {
      if (Error failure = noteFailure(checkpoint())) return failure;
      if (Error failure = noteFailure(writeOldest())) return failure;
    }
    return std::nullopt;
  }

  // Before the walk waits for a directory: the files at the head of the queue whose whole
  // content the engine holds already become sections, so that they do not wait in memory with
  // the walk. Only what needs no file of its own is written here; the rest keeps its turn.
  void writeFetched() {
    if (!waiting_ || waiting_->empty()) return;
    // Those seen back already came back before any of them is written here, when the output
    // was no longer than it is now, whatever these writes add to it; one seen back only later
    // is judged against the output's length then.
    const size_t seenBack = waiting_->contentsAtHead();
    const uint64_t outputLengthNow = guard_.lengthNow();
    for (size_t i = 0; !waiting_->empty() && !failed_ && !stopRequested(); ++i) {
      const std::optional<std::string_view> content = waiting_->oldestContent();
      const uint64_t outputLengthWhenBack = i < seenBack ? outputLengthNow : guard_.lengthNow();
      if (!content || OutputGuard::couldBeTheOutput(
                          content->size(), waiting_->oldest().outputLength, outputLengthWhenBack)) {
        return;
      }
      // A failed write ends the job at its next check.
      if (noteFailure(writeOldest(outputLengthWhenBack))) return;
      writer_.flushStale(options_.longestWait);
    }
  }

  // After a failure: nothing more is written, and nothing stays in flight.
  void dropWaiting() {
    if (waiting_) waiting_->clear();
  }

  // The one place that does what must come before each of the job's waits (see WaitKind). A
  // failure returned means the wait is not to begin: a failed write before a file's wait, or a
  // stop before a wait that may last for ever, which would not hear it.
  Error beforeWaiting(WaitKind kind) override {
    switch (kind) {
      case WaitKind::kFileNotBack:
      case WaitKind::kFileInTurn:
        // The engine or the disk may keep the job waiting: what is finished goes out first.
        return writer_.flush();
      case WaitKind::kDirectory:
        // What is finished goes out first, written meanwhile where the file can be, so the
        // copy does not lengthen the walk. (A failed write ends the job at its next check.)
        writeFetched();
        writer_.startWritingOut();
        return std::nullopt;
      case WaitKind::kDirectoryMayHang:
        // A wait that may last for ever, which a stop or a kill may end: every file met
        // before it gets its section first, then the stop's signals may end the process.
        if (!insideFile_) {
          writeEveryWaiting();
          writer_.flush();
        }
        break;
      case WaitKind::kFileMayHang:
        // The file's opening flushed what was finished before it.
        break;
    }
    writer_.letStopEndProcessWhileWhole(options_.stop.signals);
    if (stopRequested()) return kJobStopped;
    return std::nullopt;
  }

  // A failure met before a directory's wait, which cannot end the walk there: it ends the job
  // at the next check, and it comes before any failure the walk met after it.
  const Error& deferredFailure() const { return deferred_; }

 private:
  Error noteFailure(Error failure) {
    if (failure) failed_ = true;
    return failure;
  }

  // Marks the time the job spends on one file: a wait announced meanwhile writes no other.
  class InsideFile {
   public:
    explicit InsideFile(bool& inside) : inside_(inside), was_(inside) { inside_ = true; }
    ~InsideFile() { inside_ = was_; }
    InsideFile(const InsideFile&) = delete;
    InsideFile& operator=(const InsideFile&) = delete;

   private:
    bool& inside_;
    const bool was_;
  };

  // Writes every file still waiting, in order, all of them opened and read now if need be.
  void writeEveryWaiting() {
    if (!waiting_) return;
    InsideFile inside(insideFile_);
    while (!waiting_->empty() && !failed_ && !stopRequested()) {
      if (Error failure = noteFailure(writeOldest())) deferred_ = failure;
    }
  }

  // A matched file as its turn comes: its whole content as the engine read it, the file opened
  // to be read now, the failure that ends the job, or the stop. Both ways of fetching a file
  // (in turn, through the engine) give one, and write() makes its section.
  struct Turn {
    enum class Kind : unsigned char { kContent, kOpened, kFailed, kStopped };
    Kind kind = Kind::kFailed;
    std::string_view content;
    std::unique_ptr<InputFile> file;
    bool mayHang = false;  // an opened file whose reads may wait for ever
    Error failure;

    static Turn of(Kind kind) {
      Turn turn;
      turn.kind = kind;
      return turn;
    }
    static Turn failed(Error failure) {
      Turn turn;
      turn.failure = std::move(failure);
      return turn;
    }
  };

  // Without a read-ahead engine: the file is fetched and written now.
  Error writeInTurn(const WalkEntry& entry) {
    InsideFile inside(insideFile_);
    return write(entry.path, fetchInTurn(entry));
  }

  // A file opened while the walk is at it: the walk's own examination tells a failed open
  // apart, and learns from a good one that the directory can be searched.
  Turn fetchInTurn(const WalkEntry& entry) {
    Turn turn = open(entry.directory, entry.openName, entry.path, entry.kind, entry.inode,
                     [&entry] { return entry.examination.failureBeforeOpening(); });
    if (turn.kind == Turn::Kind::kOpened) entry.examination.opened();
    return turn;
  }

  // With a read-ahead engine: the file joins the queue, and the oldest is written first when
  // the queue is full.
  Error queue(const WalkEntry& entry) {
    // The file is opened after the walk moved on, so the walk cannot tell then whether its
    // directory may be searched: that is asked now, where a failed open would have asked it.
    // Like any failure of the walk, it comes after the files still waiting.
    if (Error failure = entry.examination.examineDirectory()) return failure;
    if (waiting_->full()) {
      if (Error failure = noteFailure(writeOldest())) return failure;
    }
    waiting_->push(entry, guard_.mayReadUnexamined(entry.kind, entry.inode),
                   guard_.lengthAtStart());
    return std::nullopt;
  }

  // outputLengthWhenBack: the output's length, written() (or more), by a moment when the oldest
  // file's read was known to be back; unset: now.
  Error writeOldest(std::optional<uint64_t> outputLengthWhenBack = std::nullopt) {
    InsideFile inside(insideFile_);
    const ReadAheadQueue::File& file = waiting_->oldest();
    Error result = write(file.path, fetchOldest(outputLengthWhenBack));
    waiting_->pop();
    return result;
  }

  // The oldest file waiting: its whole content when the engine fetched it and it cannot be the
  // output's own bytes, else the file opened now (or the stop the engine saw).
  Turn fetchOldest(std::optional<uint64_t> outputLengthWhenBack) {
    if (!waiting_->oldestFetched()) {
      if (Error failure = beforeWaiting(WaitKind::kFileNotBack)) {
        return Turn::failed(std::move(failure));
      }
    }
    const ReadAheadQueue::File& file = waiting_->oldest();
    const ReadAhead::Fetched fetched = waiting_->takeOldest();
    if (fetched.kind == ReadAhead::Fetched::Kind::kStopped) return Turn::of(Turn::Kind::kStopped);
    if (fetched.kind == ReadAhead::Fetched::Kind::kContent &&
        !OutputGuard::couldBeTheOutput(fetched.content.size(), file.outputLength,
                                       outputLengthWhenBack.value_or(guard_.lengthNow()))) {
      Turn turn = Turn::of(Turn::Kind::kContent);
      turn.content = fetched.content;
      return turn;
    }
    // A file that waited: its directory is known to be searchable, so a failed open is told
    // apart from a file gone since the listing by examining the file itself.
    return open(file.directory, file.openName, file.path, file.kind, file.inode,
                [&] { return examineWaiting(file.directory, file.openName, file.path); });
  }

  // Opens a matched file to read it now, the one way both roads open files: blind where the
  // listing vouches for it, else examined. A failed open is reported as the failure that
  // examining would have met first, when failureBeforeOpening() gives one.
  template <typename FailureBeforeOpening>
  Turn open(DirectoryHandle directory, std::string_view openName, std::string_view path,
            EntryKind kind, uint64_t inode, FailureBeforeOpening failureBeforeOpening) {
    if (Error failure = beforeWaiting(WaitKind::kFileInTurn)) {
      return Turn::failed(std::move(failure));
    }
    Turn turn = Turn::of(Turn::Kind::kOpened);
    // The rare file that is the output under another identity (another mount of it), its first
    // read still catches.
    const bool examineLater = guard_.mayReadUnexamined(kind, inode);
    turn.mayHang = fs_.entriesMayHang(directory);
    Error cause =
        turn.mayHang ? beforeWaitingForEver(WaitKind::kFileMayHang, "open", path) : std::nullopt;
    if (!cause) {
      cause = examineLater ? fs_.openListedFile(directory, openName, path, turn.file)
                           : fs_.openFile(directory, openName, path, turn.file);
    }
    if (cause) {
      if (Error earlier = failureBeforeOpening()) return Turn::failed(std::move(earlier));
      return Turn::failed(readFailure(path, *cause));
    }
    return turn;
  }

  // Writes the section of a file whose turn came (or ends the job as it says).
  Error write(std::string_view path, Turn turn) {
    switch (turn.kind) {
      case Turn::Kind::kContent:
        return writeSection(path, turn.content);
      case Turn::Kind::kOpened:
        if (turn.mayHang) {
          // Each read there may wait for ever too.
          const ContentReader::BeforeRead beforeRead = [this, path] {
            return beforeWaitingForEver(WaitKind::kFileMayHang, "read", path);
          };
          return writeSection(path, *turn.file, &beforeRead);
        }
        return writeSection(path, *turn.file);
      case Turn::Kind::kFailed:
        return turn.failure;
      case Turn::Kind::kStopped:
        stopped_ = true;
        return kJobStopped;
    }
    return turn.failure;
  }

  Error examineWaiting(DirectoryHandle directory, std::string_view openName,
                       std::string_view path) {
    if (directory == kWorkingDirectory) return std::nullopt;  // the root, examined by the walk
    if (fs_.lookupsMayHang(directory)) {
      if (Error stopped = beforeWaitingForEver(WaitKind::kDirectoryMayHang, "lstat", path)) {
        return stopped;
      }
    }
    bool isDirectory = false;
    return fs_.examineEntry(directory, openName, path, isDirectory);
  }

  bool stopRequested() const { return options_.stop.requested(); }

  // Between entries: stops when asked to, and writes out sections that waited long enough.
  Error checkpoint() {
    if (deferred_) return deferred_;
    if (stopRequested()) {
      stopped_ = true;
      return kJobStopped;
    }
    return writer_.flushStale(options_.longestWait);
  }

  // Between pieces of a content: false when the section is to be given up because the job
  // stops (a write failure is the writer's to report).
  bool keepCopying() {
    if (stopRequested()) {
      stopped_ = true;
      return false;
    }
    writer_.flushStale(options_.longestWait);
    return true;
  }

  static Error readFailure(std::string_view path, const std::string& cause) {
    return wrapError("error reading file " + std::string(path), cause);
  }

  void writeHeader(std::string_view path) {
    writer_.beginPart(OutputWriter::Part::kHeader);
    char* header = writer_.reserve(path.size() + 7);
    header[0] = '#';
    header[1] = ' ';
    path.copy(header + 2, path.size());
    std::char_traits<char>::copy(header + 2 + path.size(), "\n---\n", 5);
    writer_.commit(path.size() + 7);
  }

  // A section whose whole content was read ahead.
  Error writeSection(std::string_view path, std::string_view content) {
    writeHeader(path);
    writer_.beginPart(OutputWriter::Part::kContent);
    if (removeSpaces_) {
      WhitespaceCompactor compactor;
      while (!content.empty() && !writer_.failure()) {
        const size_t n = std::min(content.size(), options_.readChunk);
        compactPiece(compactor, content.data(), n);
        content.remove_prefix(n);
      }
      if (!writer_.failure()) finishCompaction(compactor);
    } else {
      writer_.append(content);
    }
    if (writer_.failure()) return writer_.failure();
    writer_.append("\n\n");
    writer_.endSection();
    return writer_.failure();
  }

  Error writeSection(std::string_view path, InputFile& input,
                     const ContentReader::BeforeRead* beforeRead = nullptr) {
    ContentReader reader(input, guard_, beforeRead);
    if (reader.isOutput()) {
      // Its content is what was written before it, so all of that must be in the file.
      if (Error failure = writer_.flush()) return failure;
    }
    const uint64_t sectionStart = writer_.size();

    writeHeader(path);
    writer_.beginPart(OutputWriter::Part::kContent);
    std::string cause;
    const bool contentRead =
        removeSpaces_ ? copyCompacted(reader, cause) : copyPlain(reader, input, cause);
    if (writer_.failure()) return writer_.failure();
    if (!contentRead) {
      // The section goes again, so the output ends with the sections before it.
      if (Error failure = writer_.truncateTo(sectionStart)) return failure;
      if (stopped_) return kJobStopped;
      // A read the stop interrupted fails like any other; the job reports it as the stop.
      return readFailure(path, cause);
    }
    writer_.append("\n\n");
    writer_.endSection();
    return writer_.failure();
  }

  // Copies the content unchanged: small ones straight into the output buffer, large ones file
  // to file in the kernel. False on a read failure (a write failure stops it, in the writer).
  bool copyPlain(ContentReader& reader, InputFile& input, std::string& cause) {
    bool kernelCopyTried = false;
    for (;;) {
      // An output that cannot be cut back gets whole sections while they fit in the buffer.
      if (!kernelCopyTried && reader.known() && !reader.isOutput() &&
          reader.remaining() >= options_.kernelCopyThreshold &&
          (writer_.file().canTruncate() || reader.remaining() >= writer_.capacity())) {
        kernelCopyTried = true;
        if (writer_.writeAll()) return true;
        const OutputFile::CopyOutcome outcome = writer_.file().copyFrom(input, reader.remaining());
        writer_.noteWrittenElsewhere(outcome.copied);
        reader.addCopied(outcome.copied);
        if (!keepCopying()) return false;
        // A copy that stopped short of the size may have met a file that shows the kernel copy
        // no data: read() then finds the real end (or the real failure).
        if (outcome.reachedEnd && !reader.copyMayHaveStoppedEarly()) return true;
      }
      size_t want = reader.known() ? reader.nextSize(options_.readChunk)
                                   : std::max(writer_.room(), kLeastBlindRead);
      char* into = writer_.reserve(want);
      // Unknown size: the whole free space, so that the first read most likely ends the file.
      if (!reader.known()) want = writer_.room();
      const ContentReader::Piece piece = reader.read(into, want, cause);
      if (piece.kind == ContentReader::Piece::Kind::kOutputFound) {
        if (writer_.flush()) return true;
        continue;
      }
      if (piece.kind == ContentReader::Piece::Kind::kFailure) return false;
      if (piece.kind == ContentReader::Piece::Kind::kEnd) return true;
      writer_.commit(piece.length);
      if (writer_.failure()) return true;
      if (!keepCopying()) return false;
    }
  }

  bool copyCompacted(ContentReader& reader, std::string& cause) {
    if (!chunk_) chunk_.reset(new char[options_.readChunk]);
    WhitespaceCompactor compactor;
    for (;;) {
      const ContentReader::Piece piece =
          reader.read(chunk_.get(), reader.nextSize(options_.readChunk), cause);
      if (piece.kind == ContentReader::Piece::Kind::kOutputFound) {
        if (writer_.flush()) return true;
        continue;
      }
      if (piece.kind == ContentReader::Piece::Kind::kFailure) {
        writer_.holdFrom(std::nullopt);
        return false;
      }
      if (piece.kind == ContentReader::Piece::Kind::kEnd) break;
      compactPiece(compactor, chunk_.get(), piece.length);
      if (writer_.failure()) return true;
      if (!keepCopying()) {
        writer_.holdFrom(std::nullopt);
        return false;
      }
    }
    finishCompaction(compactor);
    return true;
  }

  // Compacts one piece of content into the output. Trailing white space may yet be taken
  // back, so the writer holds it.
  void compactPiece(WhitespaceCompactor& compactor, const char* data, size_t size) {
    char* into = writer_.reserve(size + WhitespaceCompactor::kOutputSlack);
    writer_.commit(compactor.feed(data, size, into));
    const uint64_t trailing = compactor.trailingLength();
    writer_.holdFrom(trailing > 0 ? std::optional(writer_.size() - trailing) : std::nullopt);
  }

  void finishCompaction(WhitespaceCompactor& compactor) {
    writer_.commit(compactor.finish(writer_.reserve(WhitespaceCompactor::kOutputSlack)));
    writer_.truncateTo(writer_.size() - compactor.trailingLength());
    writer_.holdFrom(std::nullopt);
  }

  // A blind read is given at least this much room, writing out the buffer first if needed.
  static constexpr size_t kLeastBlindRead = size_t{16} << 10;

  FileSystem& fs_;
  OutputWriter& writer_;
  const std::string& fileType_;
  const bool removeSpaces_;
  const JobOptions& options_;
  const OutputGuard guard_;
  std::unique_ptr<char[]> chunk_;
  std::optional<ReadAheadQueue> waiting_;  // with a read-ahead engine
  bool failed_ = false;
  bool stopped_ = false;
  bool insideFile_ = false;  // the job is opening, reading or writing one file
  Error deferred_;
};

}  // namespace

Error runConcatenation(FileSystem& fs, const std::string& dir, const std::string& fileType,
                       const std::string& outputFile, bool removeSpaces,
                       const JobOptions& options) {
  std::unique_ptr<OutputFile> output;
  if (Error cause = fs.createOutput(outputFile, output)) {
    return wrapError("error creating output file", *cause);
  }
  std::unique_ptr<ReadAhead> readAhead = options.readAhead ? options.readAhead() : nullptr;
  Error failure;
  bool stopped = false;
  {
    OutputWriter writer(*output, options.outputBuffer,
                        options.clock ? options.clock : OutputWriter::steadyMilliseconds,
                        options.writeBehind);
    DirectoryPins pins(fs);
    SectionWriter sections(fs, writer, fileType, removeSpaces, options, readAhead.get(), pins);
    failure = walkTree(fs, dir, sections, options.walk, &pins);
    if (sections.deferredFailure()) failure = sections.deferredFailure();
    // Files still waiting were met before whatever ended the walk: their sections go first,
    // and a failure among them is the earlier one.
    if (!sections.failed()) {
      if (Error earlier = sections.writeWaiting()) failure = earlier;
    }
    sections.dropWaiting();
    // What was gathered goes out before the job returns, after a failure too. A failed write
    // comes first: writing section by section, the job would have stopped there.
    if (Error writeFailure = writer.flush()) failure = writeFailure;
    // A failure that came while the stop was requested is most likely the stop's doing (an
    // interrupted open, a write to a full pipe given up): the job stopped.
    stopped = (sections.stopped() && !writer.failure()) || (failure && options.stop.requested());
  }
  output.reset();  // closes the output; a failure to close is not reported
  if (stopped) return kJobStopped;
  if (failure) return wrapError("error walking the directory", *failure);
  return std::nullopt;
}

}  // namespace plyfold
