#pragma once

// The output side of the job: gathers sections in one large buffer and writes it in few system
// calls, yet fails exactly as if every header and every content were written by itself. It
// remembers where each header and content starts; a failed write is named after the part that
// holds the first byte not written.
//
// Finished sections do not wait long in the buffer: flushStale() writes them once the oldest has
// waited a given time, so a reader of the output sees them soon and a process killed outright
// loses at most that much. An output that cannot be cut back (a pipe, a FIFO, a device)
// receives whole sections, since what reached it cannot be taken back when a section fails or
// the job is stopped; only a section that does not fit in the buffer goes out as it comes (all
// but trailing white space that may still be dropped), so memory stays bounded.
//
// Before the job waits, what is gathered can be handed to the writer's own write behind to be
// written meanwhile (startWritingOut()): the writer then fills a second buffer, and the next
// call that touches the file first waits for that write and deals with its outcome, so failures
// are named and ordered as if the write had been an ordinary one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "concat/file_system.h"
#include "concat/stop_request.h"

namespace plyfold {

class OutputWriter {
 public:
  enum class Part { kHeader, kContent };

  // Milliseconds on a clock that only goes forward.
  using Clock = std::function<uint64_t()>;

  // Makes the way to write behind into the file, at the first startWritingOut(); empty, or
  // null made: every write is an ordinary one.
  using MakeWriteBehind = std::function<std::unique_ptr<WriteBehind>(OutputFile&)>;

  explicit OutputWriter(OutputFile& file, size_t capacity = size_t{1} << 20,
                        Clock clock = steadyMilliseconds, MakeWriteBehind makeWriteBehind = {});
  // Waits for a write still under way: its bytes are the buffer's.
  ~OutputWriter();

  // The system's monotonic clock, in milliseconds.
  static uint64_t steadyMilliseconds();

  OutputFile& file() { return file_; }

  // Bytes of output so far: written plus gathered.
  uint64_t size() const { return written_ + used_; }
  // Bytes handed to the file: its length, for an output that is a regular file, once a write
  // under way has been made.
  uint64_t written() const { return written_; }
  // Bytes the file is known to hold: written() less a write under way.
  uint64_t landed() const { return written_ - underWay_; }
  size_t capacity() const { return capacity_; }
  // Free space in the buffer.
  size_t room() const { return capacity_ - used_; }

  // Bytes from here on belong to a header or a content, until the next call.
  void beginPart(Part part);

  void append(std::string_view bytes);
  // Room for at least n bytes at the end, writing out what was gathered when needed. Fill it,
  // then commit() what was filled.
  char* reserve(size_t n);
  void commit(size_t n) { used_ += n; }

  // Bytes from offset on may still be taken back (trailing white space). An output that cannot
  // be cut back keeps them in memory until that is known; nullopt: nothing is held.
  void holdFrom(std::optional<uint64_t> offset) { heldFrom_ = offset; }

  // The bytes so far make whole sections.
  void endSection();

  // Writes everything gathered (on an output that cannot be cut back: every whole section).
  // Returns the first write failure, which also stays in failure().
  Error flush();
  // Writes everything gathered, the unfinished section's bytes too (but not bytes held).
  Error writeAll();
  // Hands everything gathered to the write behind, which writes it while the caller goes on to
  // wait for something else, where the file can be (a regular file on Linux); elsewhere it is
  // flush().
  // A failure of that write comes out of the next call that touches the file.
  Error startWritingOut();
  // Writes the whole sections gathered once the oldest of them has waited maxAge or longer.
  // Also the check between entries: the outcome of a write under way is taken here once it
  // has landed.
  Error flushStale(uint64_t maxAge);

  // Removes the output from length on: a read failure takes back its partial section, and the
  // compaction drops trailing white space. A file that cannot be cut back keeps what was
  // already written.
  Error truncateTo(uint64_t length);

  // The kernel wrote n bytes straight to the file (only after a flush()).
  void noteWrittenElsewhere(uint64_t n) { written_ += n; }

  // The first write failure, already in the job's wording for the part it hit.
  const Error& failure() const { return failure_; }

  // Whether the file holds exactly the finished sections: none waits in memory, no part of an
  // unfinished one was written, and no write is under way.
  bool holdsFinishedSectionsOnly() const {
    return underWay_ == 0 && written_ == sectionsEnd_ && !failure_;
  }
  // Before a wait that only a signal ending the process can end: while the file holds exactly
  // the finished sections, the stop's signals may end the process at once (nothing would be
  // lost). The writer takes them back for the job's stop before it writes to the file again or
  // a finished section waits in memory; meanwhile an unfinished section of up to 16 MiB is kept
  // in memory rather than written out in part. Without signals (null), nothing changes.
  void letStopEndProcessWhileWhole(StopSignals* signals);

 private:
  Error writeUpTo(uint64_t end);
  // Waits for the write under way; what it left undone is written the ordinary way.
  Error settle();
  // Writes data ordinarily, from offset on: the first failure, also kept in failure_.
  Error writeWhole(const char* data, size_t size, uint64_t offset, size_t& done);
  void forgetPartsBefore(uint64_t offset);
  Error describeFailure(uint64_t offset, const std::string& cause) const;
  void grow(size_t needed);
  // The stop's signals back to the job, before the file or the finished sections change.
  void keepStopForTheJob();

  static constexpr size_t kLargestSectionKeptWhole = size_t{16} << 20;

  OutputFile& file_;
  size_t capacity_;
  const size_t sectionRoom_;  // the capacity asked for: a section longer goes out in parts
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  // The buffer of the write under way (its first underWay_ bytes), or the one to fill next.
  std::unique_ptr<char[]> spare_;
  size_t spareCapacity_ = 0;
  size_t underWay_ = 0;
  uint64_t written_ = 0;
  uint64_t sectionsEnd_ = 0;
  std::optional<uint64_t> heldFrom_;
  Clock clock_;
  std::optional<uint64_t> waitingSince_;          // when the oldest whole section not written ended
  std::vector<std::pair<uint64_t, Part>> parts_;  // where each part starts, oldest first
  Error failure_;
  StopSignals* stopSignals_ = nullptr;  // set while they end the process at once
  MakeWriteBehind makeWriteBehind_;
  // Made at the first write behind; last, so that it goes before the buffers it may write.
  std::unique_ptr<WriteBehind> writeBehind_;
};

}  // namespace plyfold
