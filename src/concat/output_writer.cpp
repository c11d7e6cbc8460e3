#include "concat/output_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace plyfold {

OutputWriter::OutputWriter(OutputFile& file, size_t capacity, Clock clock,
                           MakeWriteBehind makeWriteBehind)
    : file_(file),
      capacity_(capacity),
      sectionRoom_(capacity),
      buffer_(new char[capacity]),
      clock_(std::move(clock)),
      makeWriteBehind_(std::move(makeWriteBehind)) {}

OutputWriter::~OutputWriter() { (void)settle(); }

uint64_t OutputWriter::steadyMilliseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void OutputWriter::letStopEndProcessWhileWhole(StopSignals* signals) {
  if (!signals || stopSignals_ || !holdsFinishedSectionsOnly()) return;
  signals->endProcessAtOnce(true);
  stopSignals_ = signals;
}

void OutputWriter::keepStopForTheJob() {
  if (!stopSignals_) return;
  stopSignals_->endProcessAtOnce(false);
  stopSignals_ = nullptr;
}

void OutputWriter::endSection() {
  keepStopForTheJob();
  sectionsEnd_ = size();
  if (!waitingSince_ && sectionsEnd_ > written_) waitingSince_ = clock_();
}

Error OutputWriter::flushStale(uint64_t maxAge) {
  // A write under way that has not landed yet goes on: the next write waits for it.
  if (underWay_ == 0 || writeBehind_->finished()) {
    if (Error failure = settle()) return failure;
  }
  if (!waitingSince_ || clock_() - *waitingSince_ < maxAge) return failure_;
  return writeUpTo(sectionsEnd_);
}

Error OutputWriter::startWritingOut() {
  if (failure_ || !file_.canTruncate()) return flush();
  // Nothing new: a write still under way goes on undisturbed.
  if (used_ == 0) return std::nullopt;
  if (Error failure = settle()) return failure;
  keepStopForTheJob();
  if (makeWriteBehind_) {
    writeBehind_ = makeWriteBehind_(file_);
    makeWriteBehind_ = nullptr;  // made once, or never
  }
  if (!writeBehind_ || !writeBehind_->start(buffer_.get(), used_)) return flush();
  // The bytes under way stay where they are; the next ones go to the other buffer.
  if (!spare_ || spareCapacity_ < capacity_) {
    spare_.reset(new char[capacity_]);
    spareCapacity_ = capacity_;
  }
  std::swap(buffer_, spare_);
  std::swap(capacity_, spareCapacity_);
  underWay_ = used_;
  written_ += used_;
  used_ = 0;
  if (written_ >= sectionsEnd_) waitingSince_.reset();
  return std::nullopt;
}

Error OutputWriter::settle() {
  if (underWay_ == 0) return failure_;
  const uint64_t start = written_ - underWay_;
  std::string cause;
  const long n = writeBehind_->finish(cause);
  size_t done = n > 0 ? static_cast<size_t>(n) : 0;
  Error failure;
  if (n < 0) {
    failure_ = describeFailure(start, cause);
    failure = failure_;
  } else {
    failure = writeWhole(spare_.get() + done, underWay_ - done, start + done, done);
  }
  if (failure) {
    // The file ends where the failure came; nothing more reaches it.
    written_ = start + done;
    used_ = 0;
  }
  underWay_ = 0;
  forgetPartsBefore(written_);
  return failure;
}

void OutputWriter::beginPart(Part part) { parts_.emplace_back(size(), part); }

void OutputWriter::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t n = std::min(bytes.size(), capacity_);
    std::memcpy(reserve(n), bytes.data(), n);
    commit(n);
    bytes.remove_prefix(n);
  }
}

char* OutputWriter::reserve(size_t n) {
  if (capacity_ - used_ < n) {
    // While the stop may end the process, the unfinished section stays in memory, so that the
    // file keeps holding exactly the finished ones (up to a bound: then it goes out as usual).
    if (stopSignals_ && used_ + n <= kLargestSectionKeptWhole) {
      grow(used_ + n);
      return buffer_.get() + used_;
    }
    flush();
    // An unfinished section that does not fit goes out as it comes. One that fits the buffer
    // as it was made stays whole, though the room asked for (a compacted piece's slack) does
    // not fit beside it.
    if (capacity_ - used_ < n && !file_.canTruncate() && used_ >= sectionRoom_) writeAll();
    if (capacity_ - used_ < n) grow(used_ + n);
  }
  return buffer_.get() + used_;
}

void OutputWriter::grow(size_t needed) {
  size_t capacity = capacity_;
  while (capacity < needed) capacity *= 2;
  std::unique_ptr<char[]> bigger(new char[capacity]);
  std::memcpy(bigger.get(), buffer_.get(), used_);
  buffer_ = std::move(bigger);
  capacity_ = capacity;
}

Error OutputWriter::flush() {
  return file_.canTruncate() ? writeUpTo(size()) : writeUpTo(sectionsEnd_);
}

Error OutputWriter::writeAll() {
  // The caller may go on to write to the file itself (the kernel's copy).
  keepStopForTheJob();
  if (heldFrom_ && !file_.canTruncate()) return writeUpTo(std::min(size(), *heldFrom_));
  return writeUpTo(size());
}

Error OutputWriter::writeUpTo(uint64_t end) {
  (void)settle();
  if (failure_) {
    // Nothing more reaches the file after a failed write; the job stops at its next check.
    used_ = 0;
    return failure_;
  }
  const size_t limit = end > written_ ? static_cast<size_t>(end - written_) : 0;
  if (limit > 0) keepStopForTheJob();
  size_t done = 0;
  if (writeWhole(buffer_.get(), limit, written_, done)) {
    used_ = 0;
    return failure_;
  }
  std::memmove(buffer_.get(), buffer_.get() + done, used_ - done);
  used_ -= done;
  written_ += done;
  if (written_ >= sectionsEnd_) waitingSince_.reset();
  forgetPartsBefore(written_);
  return std::nullopt;
}

Error OutputWriter::writeWhole(const char* data, size_t size, uint64_t offset, size_t& done) {
  std::string cause;
  for (size_t at = 0; at < size;) {
    const long n = file_.write(data + at, size - at, cause);
    if (n <= 0) {
      failure_ = describeFailure(offset + at, cause);
      return failure_;
    }
    at += static_cast<size_t>(n);
    done += static_cast<size_t>(n);
  }
  return std::nullopt;
}

// Keeps only the part that holds the byte at offset, the next to write, and the ones after it.
void OutputWriter::forgetPartsBefore(uint64_t offset) {
  auto firstKept = std::upper_bound(
      parts_.begin(), parts_.end(), offset,
      [](uint64_t at, const std::pair<uint64_t, Part>& part) { return at < part.first; });
  if (firstKept != parts_.begin()) parts_.erase(parts_.begin(), firstKept - 1);
}

Error OutputWriter::truncateTo(uint64_t length) {
  if (Error failure = settle()) return failure;
  while (!parts_.empty() && parts_.back().first > length) parts_.pop_back();
  if (length >= written_) {
    used_ = static_cast<size_t>(std::min<uint64_t>(used_, length - written_));
    return std::nullopt;
  }
  used_ = 0;
  if (!file_.canTruncate()) return std::nullopt;
  keepStopForTheJob();
  if (Error cause = file_.truncate(length)) {
    failure_ = describeFailure(length, *cause);
    return failure_;
  }
  written_ = length;
  return std::nullopt;
}

Error OutputWriter::describeFailure(uint64_t offset, const std::string& cause) const {
  Part part = Part::kHeader;
  // Newest first, so of two parts with the same start the later one is named.
  for (auto it = parts_.rbegin(); it != parts_.rend(); ++it) {
    if (it->first <= offset) {
      part = it->second;
      break;
    }
  }
  return wrapError(part == Part::kHeader ? "error writing to output file"
                                         : "error writing file content to output file",
                   cause);
}

}  // namespace plyfold
