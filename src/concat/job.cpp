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
class ContentReader {
 public:
  ContentReader(InputFile& input, bool isOutput, uint64_t outputLength)
      : input_(input),
        isOutput_(isOutput),
        limit_(isOutput ? outputLength : std::numeric_limits<uint64_t>::max()),
        expected_(isOutput ? outputLength : input.size()) {}

  // How much to ask for next: one byte more than the rest of the expected size, so that a
  // regular file usually ends after a single short read instead of one more read of nothing.
  size_t nextSize(size_t most) const {
    if (total_ >= expected_) return most;
    return static_cast<size_t>(std::min<uint64_t>(most, expected_ - total_ + 1));
  }

  // The next piece: bytes read, 0 at the end, or -1 with the cause.
  long read(char* buffer, size_t size, std::string& cause) {
    if (ended_) return 0;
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

  uint64_t expected() const { return expected_; }
  // After a kernel copy: whether it may have stopped early and reading must go on.
  bool copyMayHaveStoppedEarly() const { return total_ < expected_; }

  void addCopied(uint64_t n) { total_ += n; }

 private:
  InputFile& input_;
  const bool isOutput_;
  const uint64_t limit_;
  const uint64_t expected_;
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
    if (!endsWith(entry.name, fileType_)) return std::nullopt;
    std::unique_ptr<InputFile> input;
    if (Error cause = fs_.openFile(entry.directory, entry.openName, entry.path, input)) {
      return readFailure(entry.path, *cause);
    }
    return writeSection(entry.path, *input);
  }

 private:
  static Error readFailure(std::string_view path, const std::string& cause) {
    return wrapError("error reading file " + std::string(path), cause);
  }

  Error writeSection(std::string_view path, InputFile& input) {
    const bool isOutput = input.identity() == outputIdentity_;
    if (isOutput) {
      // Its content is what was written before it, so all of that must be in the file.
      if (Error failure = writer_.flush()) return failure;
    }
    const uint64_t sectionStart = writer_.size();
    ContentReader reader(input, isOutput, sectionStart);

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
        removeSpaces_ ? copyCompacted(reader, cause) : copyPlain(reader, input, isOutput, cause);
    if (writer_.failure()) return writer_.failure();
    if (!contentRead) {
      // The section goes again, so the output ends with the sections before it.
      if (Error failure = writer_.truncateTo(sectionStart)) return failure;
      return readFailure(path, cause);
    }
    writer_.append("\n\n");
    return writer_.failure();
  }

  // Copies the content unchanged: small ones straight into the output buffer, large ones file
  // to file in the kernel. False on a read failure (a write failure stops it, in the writer).
  bool copyPlain(ContentReader& reader, InputFile& input, bool isOutput, std::string& cause) {
    if (!isOutput && reader.expected() >= options_.kernelCopyThreshold) {
      if (writer_.flush()) return true;
      const OutputFile::CopyOutcome outcome = writer_.file().copyFrom(input, reader.expected());
      writer_.noteWrittenElsewhere(outcome.copied);
      reader.addCopied(outcome.copied);
      // A copy that stopped short of the size may have met a file that shows the kernel copy no
      // data: read() then finds the real end (or the real failure).
      if (outcome.reachedEnd && !reader.copyMayHaveStoppedEarly()) return true;
    }
    for (;;) {
      const size_t want = reader.nextSize(options_.readChunk);
      char* into = writer_.reserve(want);
      const long n = reader.read(into, want, cause);
      if (n < 0) return false;
      if (n == 0) return true;
      writer_.commit(static_cast<size_t>(n));
      if (writer_.failure()) return true;
    }
  }

  bool copyCompacted(ContentReader& reader, std::string& cause) {
    if (!chunk_) chunk_.reset(new char[options_.readChunk]);
    WhitespaceCompactor compactor;
    for (;;) {
      const long n = reader.read(chunk_.get(), reader.nextSize(options_.readChunk), cause);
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
    }
    writer_.commit(compactor.finish(writer_.reserve(WhitespaceCompactor::kOutputSlack)));
    writer_.truncateTo(writer_.size() - compactor.trailingLength());
    writer_.holdFrom(std::nullopt);
    return true;
  }

  FileSystem& fs_;
  OutputWriter& writer_;
  const std::string& fileType_;
  const bool removeSpaces_;
  const JobOptions& options_;
  const FileIdentity outputIdentity_;
  std::unique_ptr<char[]> chunk_;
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
  {
    OutputWriter writer(*output, options.outputBuffer);
    SectionWriter sections(fs, writer, fileType, removeSpaces, options);
    failure = walkTree(fs, dir, sections, options.walk);
    // What was gathered goes out before the job returns, after a failure too. A failed write
    // comes first: writing section by section, the job would have stopped there.
    if (Error writeFailure = writer.flush()) failure = writeFailure;
  }
  output.reset();  // closes the output; a failure to close is not reported
  if (failure) return wrapError("error walking the directory", *failure);
  return std::nullopt;
}

}  // namespace plyfold
