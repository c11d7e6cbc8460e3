#include "concat/job.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "concat/compact.h"
#include "concat/output_writer.h"

namespace plyfold {

namespace {

bool endsWith(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// Reads one matched file's content in pieces. For the output file itself, met inside the walk,
// it reads only the bytes written before its section, so the output cannot feed on itself.
//
// A file opened without being examined (see FileSystem::openListedFile) is read blind first: a
// read that comes back short holds the whole content, so most small files cost no fstat(). A
// read that fills its space, returns nothing or fails examines the file before going on; so
// does a read of exactly as many bytes as the output holds, since the file may be the output
// reached under another name (another mount of it, a link that replaced the entry).
class ContentReader {
 public:
  // read() returns this when the file turned out to be the output: the caller writes out all
  // it gathered and reads again, now the bytes before the section.
  static constexpr long kIsOutput = -2;

  ContentReader(InputFile& input, const FileIdentity& output, const OutputWriter& writer)
      : input_(input), output_(output), writer_(writer), sectionStart_(writer.size()) {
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

  // The next piece: bytes read, 0 at the end, kIsOutput, or -1 with the cause.
  long read(char* buffer, size_t size, std::string& cause) {
    if (ended_) return 0;
    if (!known()) return readBlind(buffer, size, cause);
    long n;
    if (isOutput_) {
      size = static_cast<size_t>(std::min<uint64_t>(size, limit_ - total_));
      n = size == 0 ? 0 : input_.readAt(buffer, size, total_, cause);
    } else {
      n = input_.read(buffer, size, cause);
    }
    if (n > 0) {
      total_ += static_cast<uint64_t>(n);
      // A regular file reads short at its end (or before a failure, which the next read
      // reports: so only a short read that reaches the size ends it).
      if (static_cast<size_t>(n) < size && total_ == expected_) ended_ = true;
    }
    return n;
  }

  // The bytes still expected (0 for a file not yet examined).
  uint64_t remaining() const { return total_ < expected_ ? expected_ - total_ : 0; }
  // After a kernel copy: whether it may have stopped early and reading must go on.
  bool copyMayHaveStoppedEarly() const { return total_ < expected_; }

  void addCopied(uint64_t n) { total_ += n; }

 private:
  long readBlind(char* buffer, size_t size, std::string& cause) {
    const long n = input_.read(buffer, size, cause);
    if (n > 0 && static_cast<size_t>(n) < size && static_cast<uint64_t>(n) != writer_.written()) {
      total_ = static_cast<uint64_t>(n);
      ended_ = true;
      return n;
    }
    // A directory, FIFO or device put in the entry's place is refused here, with the text an
    // examining open gives; a read failure of a regular file keeps its own.
    if (Error refusal = input_.examine()) {
      cause = *refusal;
      return -1;
    }
    if (n < 0) return n;
    learnSize();
    if (isOutput_) return kIsOutput;
    total_ = static_cast<uint64_t>(n);
    return n;
  }

  void learnSize() {
    isOutput_ = input_.identity() == output_;
    limit_ = isOutput_ ? sectionStart_ : std::numeric_limits<uint64_t>::max();
    expected_ = isOutput_ ? sectionStart_ : input_.size();
  }

  InputFile& input_;
  const FileIdentity& output_;
  const OutputWriter& writer_;
  const uint64_t sectionStart_;
  bool isOutput_ = false;
  uint64_t limit_ = std::numeric_limits<uint64_t>::max();
  uint64_t expected_ = 0;
  uint64_t total_ = 0;
  bool ended_ = false;
};

class SectionWriter final : public WalkVisitor {
 public:
  SectionWriter(FileSystem& fs, OutputWriter& writer, const std::string& fileType,
                bool removeSpaces, const JobOptions& options)
      : fs_(fs),
        writer_(writer),
        fileType_(fileType),
        removeSpaces_(removeSpaces),
        options_(options),
        outputIdentity_(writer.file().identity()) {}

  Error visitFile(const WalkEntry& entry) override {
    if (Error failure = checkpoint()) return failure;
    if (!endsWith(entry.name, fileType_)) return std::nullopt;
    std::unique_ptr<InputFile> input;
    // A listed regular file whose inode number differs from the output's is some other file
    // (the rare exceptions, such as another mount of the output, its first read still
    // catches): it is opened without being examined.
    const bool examineLater =
        entry.kind == EntryKind::kRegular && entry.inode != outputIdentity_.inode;
    if (Error cause = examineLater
                          ? fs_.openListedFile(entry.directory, entry.openName, entry.path, input)
                          : fs_.openFile(entry.directory, entry.openName, entry.path, input)) {
      if (Error earlier = entry.examination.failureBeforeOpening()) return earlier;
      return readFailure(entry.path, *cause);
    }
    entry.examination.opened();
    return writeSection(entry.path, *input);
  }

  Error visitDirectory(std::string_view) override { return checkpoint(); }

  bool stopped() const { return stopped_; }

 private:
  bool stopRequested() const { return options_.stop && *options_.stop != 0; }

  // Between entries: stops when asked to, and writes out sections that waited long enough.
  Error checkpoint() {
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

  Error writeSection(std::string_view path, InputFile& input) {
    ContentReader reader(input, outputIdentity_, writer_);
    if (reader.isOutput()) {
      // Its content is what was written before it, so all of that must be in the file.
      if (Error failure = writer_.flush()) return failure;
    }
    const uint64_t sectionStart = writer_.size();

    writer_.beginPart(OutputWriter::Part::kHeader);
    char* header = writer_.reserve(path.size() + 7);
    header[0] = '#';
    header[1] = ' ';
    path.copy(header + 2, path.size());
    std::char_traits<char>::copy(header + 2 + path.size(), "\n---\n", 5);
    writer_.commit(path.size() + 7);

    writer_.beginPart(OutputWriter::Part::kContent);
    std::string cause;
    const bool contentRead =
        removeSpaces_ ? copyCompacted(reader, cause) : copyPlain(reader, input, cause);
    if (writer_.failure()) return writer_.failure();
    if (!contentRead) {
      // The section goes again, so the output ends with the sections before it.
      if (Error failure = writer_.truncateTo(sectionStart)) return failure;
      if (stopped_) return kJobStopped;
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
        // A copy that stopped short of the size may have met a file that shows the kernel copy
        // no data: read() then finds the real end (or the real failure).
        if (outcome.reachedEnd && !reader.copyMayHaveStoppedEarly()) return true;
      }
      size_t want = reader.known() ? reader.nextSize(options_.readChunk)
                                   : std::max(writer_.room(), kLeastBlindRead);
      char* into = writer_.reserve(want);
      // Unknown size: the whole free space, so that the first read most likely ends the file.
      if (!reader.known()) want = writer_.room();
      const long n = reader.read(into, want, cause);
      if (n == ContentReader::kIsOutput) {
        if (writer_.flush()) return true;
        continue;
      }
      if (n < 0) return false;
      if (n == 0) return true;
      writer_.commit(static_cast<size_t>(n));
      if (writer_.failure()) return true;
      if (!keepCopying()) return false;
    }
  }

  bool copyCompacted(ContentReader& reader, std::string& cause) {
    if (!chunk_) chunk_.reset(new char[options_.readChunk]);
    WhitespaceCompactor compactor;
    for (;;) {
      const long n = reader.read(chunk_.get(), reader.nextSize(options_.readChunk), cause);
      if (n == ContentReader::kIsOutput) {
        if (writer_.flush()) return true;
        continue;
      }
      if (n < 0) {
        writer_.holdFrom(std::nullopt);
        return false;
      }
      if (n == 0) break;
      const size_t size = static_cast<size_t>(n);
      char* into = writer_.reserve(size + WhitespaceCompactor::kOutputSlack);
      writer_.commit(compactor.feed(chunk_.get(), size, into));
      const uint64_t trailing = compactor.trailingLength();
      writer_.holdFrom(trailing > 0 ? std::optional(writer_.size() - trailing) : std::nullopt);
      if (writer_.failure()) return true;
      if (!keepCopying()) {
        writer_.holdFrom(std::nullopt);
        return false;
      }
    }
    writer_.commit(compactor.finish(writer_.reserve(WhitespaceCompactor::kOutputSlack)));
    writer_.truncateTo(writer_.size() - compactor.trailingLength());
    writer_.holdFrom(std::nullopt);
    return true;
  }

  // A blind read is given at least this much room, writing out the buffer first if needed.
  static constexpr size_t kLeastBlindRead = size_t{16} << 10;

  FileSystem& fs_;
  OutputWriter& writer_;
  const std::string& fileType_;
  const bool removeSpaces_;
  const JobOptions& options_;
  const FileIdentity outputIdentity_;
  std::unique_ptr<char[]> chunk_;
  bool stopped_ = false;
};

}  // namespace

Error runConcatenation(FileSystem& fs, const std::string& dir, const std::string& fileType,
                       const std::string& outputFile, bool removeSpaces,
                       const JobOptions& options) {
  std::unique_ptr<OutputFile> output;
  if (Error cause = fs.createOutput(outputFile, output)) {
    return wrapError("error creating output file", *cause);
  }
  Error failure;
  bool stopped = false;
  {
    OutputWriter writer(*output, options.outputBuffer,
                        options.clock ? options.clock : OutputWriter::steadyMilliseconds);
    SectionWriter sections(fs, writer, fileType, removeSpaces, options);
    failure = walkTree(fs, dir, sections, options.walk);
    // What was gathered goes out before the job returns, after a failure too. A failed write
    // comes first: writing section by section, the job would have stopped there.
    if (Error writeFailure = writer.flush()) failure = writeFailure;
    stopped = sections.stopped() && !writer.failure();
  }
  output.reset();  // closes the output; a failure to close is not reported
  if (stopped) return kJobStopped;
  if (failure) return wrapError("error walking the directory", *failure);
  return std::nullopt;
}

}  // namespace plyfold
