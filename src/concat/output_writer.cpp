/*
 * Moves gathered bytes from a growable buffer to the output file, counting positions from the
 * start of the whole output. append() and reserve() fill the buffer; flush(), writeAll() and
 * flushStale() differ mainly in the end offset they hand to writeUpTo(). That method writes,
 * slides leftover bytes to the front and, on the first failure, sets failure_, after which
 * gathered bytes are dropped and later writes return the same error.
 */
#include "concat/output_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace plyfold {

OutputWriter::OutputWriter(OutputFile& file, size_t capacity, Clock clock)
    : file_(file), capacity_(capacity), buffer_(new char[capacity]), clock_(std::move(clock)) {}

uint64_t OutputWriter::steadyMilliseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void OutputWriter::endSection() {
  sectionsEnd_ = size();
  // A wait already running is left alone, so the age is that of the oldest unwritten section; a
  // section that ends no further than written_ starts none.
  if (!waitingSince_ && sectionsEnd_ > written_) waitingSince_ = clock_();
}

Error OutputWriter::flushStale(uint64_t maxAge) {
  if (!waitingSince_ || clock_() - *waitingSince_ < maxAge) return failure_;
  return writeUpTo(sectionsEnd_);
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
    flush();
    // An unfinished section that does not fit goes out as it comes.
    if (capacity_ - used_ < n && !file_.canTruncate()) writeAll();
    // Reached when the request exceeds the whole buffer or held bytes could not leave: with
    // capacity 8, 6 held bytes and n = 4, grow(10) doubles to 16.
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
  if (heldFrom_ && !file_.canTruncate()) return writeUpTo(std::min(size(), *heldFrom_));
  return writeUpTo(size());
}

Error OutputWriter::writeUpTo(uint64_t end) {
  if (failure_) {
    // Nothing more reaches the file after a failed write; the job stops at its next check.
    used_ = 0;
    return failure_;
  }
  // The end can lie behind written_ once part of an unfinished section has gone out; the unsigned
  // subtraction would then wrap, so the limit becomes 0.
  const size_t limit = end > written_ ? static_cast<size_t>(end - written_) : 0;
  size_t done = 0;
  std::string cause;
  while (done < limit) {
    const long n = file_.write(buffer_.get() + done, limit - done, cause);
    if (n <= 0) {
      failure_ = describeFailure(written_ + done, cause);
      used_ = 0;
      return failure_;
    }
    done += static_cast<size_t>(n);
  }
  std::memmove(buffer_.get(), buffer_.get() + done, used_ - done);
  used_ -= done;
  written_ += done;
  if (written_ >= sectionsEnd_) waitingSince_.reset();
  // Keep only the part that holds the next byte to write, and the ones after it.
  auto firstKept = std::upper_bound(
      parts_.begin(), parts_.end(), written_,
      [](uint64_t offset, const std::pair<uint64_t, Part>& part) { return offset < part.first; });
  // With parts at 0, 40 and 100 and written_ at 60, firstKept is the one at 100; erasing stops
  // before 40, which a failure at byte 60 would need.
  if (firstKept != parts_.begin()) parts_.erase(parts_.begin(), firstKept - 1);
  return std::nullopt;
}

Error OutputWriter::truncateTo(uint64_t length) {
  if (failure_) return failure_;
  while (!parts_.empty() && parts_.back().first > length) parts_.pop_back();
  if (length >= written_) {
    // With 100 written and 50 gathered, length 120 keeps 20; a length past the end changes
    // nothing.
    used_ = static_cast<size_t>(std::min<uint64_t>(used_, length - written_));
    return std::nullopt;
  }
  used_ = 0;
  if (!file_.canTruncate()) return std::nullopt;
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
