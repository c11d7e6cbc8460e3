#include <fcntl.h>
#include <liburing.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "concat/uring_read_ahead.h"

namespace plyfold {

namespace {

// A request's user data: its slot and which of the two it is.
constexpr uint64_t kReadBit = 1;

class UringReadAhead final : public ReadAhead {
 public:
  UringReadAhead(size_t window, size_t slotSize)
      : window_(window),
        slotSize_(slotSize),
        slots_(window),
        lead_(std::min(window, kLeadInMemory)) {
    // The buffer freed last is used first, so files in memory keep reusing a few buffers that
    // the cache still holds and that were mapped long ago.
    freeBuffers_.reserve(window);
    for (size_t buffer = window; buffer-- > 0;) freeBuffers_.push_back(buffer);
  }

  ~UringReadAhead() override {
    if (!ready_) return;
    waitFor([this] { return inFlight_ == 0; }, kEverySlot);
    // The kernel may still be filling the buffers: they are left to it rather than freed.
    if (broken_) (void)buffers_.release();
    io_uring_queue_exit(&ring_);
  }

  // Sets the ring up; -errno on a refusal.
  int setUp(const UringReadAheadOptions& options) {
    io_uring_params params{};
    // Every file takes two entries; completions never outnumber them.
    const unsigned entries = static_cast<unsigned>(2 * window_);
    const int created = options.createRing ? options.createRing(entries, &ring_, &params)
                                           : io_uring_queue_init_params(entries, &ring_, &params);
    if (created < 0) return created;
    ready_ = true;
    if (const int registered =
            io_uring_register_files_sparse(&ring_, static_cast<unsigned>(window_));
        registered < 0) {
      return registered;
    }
    if (!supportsOpenAndRead()) return -ENOSYS;
    buffers_.reset(new char[window_ * slotSize_]);
    return 0;
  }

  size_t window() const override { return window_; }
  size_t lead() const override { return lead_; }

  void start(size_t slot, DirectoryHandle directory, std::string_view name) override {
    if (io_uring_sq_space_left(&ring_) < 2) submit(0);
    if (broken_ || io_uring_sq_space_left(&ring_) < 2) return;  // read the ordinary way
    const size_t into = freeBuffers_.back();
    freeBuffers_.pop_back();
    io_uring_sqe* open = io_uring_get_sqe(&ring_);
    io_uring_sqe* read = io_uring_get_sqe(&ring_);
    // Non-blocking, so an entry replaced by a FIFO cannot hold the open forever; reads of
    // regular files still wait for the disk.
    io_uring_prep_openat_direct(open, directory, name.data(), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0,
                                static_cast<unsigned>(slot));
    open->flags |= IOSQE_IO_LINK;
    io_uring_sqe_set_data64(open, slot << 1);
    io_uring_prep_read(read, static_cast<int>(slot), buffer(into), static_cast<unsigned>(slotSize_),
                       0);
    read->flags |= IOSQE_FIXED_FILE;
    io_uring_sqe_set_data64(read, slot << 1 | kReadBit);
    slots_[slot] = {.waiting = 2, .readResult = 0, .buffer = into};
    inFlight_ += 2;
    // Submitted in small batches: the disk gets work early, at few calls per file.
    unsubmitted_ += 2;
    if (unsubmitted_ >= 2 * kBatch) submit(0);
  }

  std::optional<std::string_view> take(size_t slot) override {
    Slot& s = slots_[slot];
    reap();
    if (s.waiting > 0 && unsubmitted_ > 0) {
      submit(0);
      reap();
    }
    // Files in memory are opened and read while they are submitted. One that is still out
    // now waits for the disk: from here on the whole window is kept in flight.
    if (s.waiting > 0) lead_ = window_;
    waitFor([&s] { return s.waiting == 0; }, slot);
    // A request the kernel has not given up may still fill its buffer: that one stays out.
    if (broken_ || s.waiting > 0) return std::nullopt;
    const int n = s.readResult;
    const size_t buffer = s.buffer;
    s = {};
    if (buffer == kNoBuffer) return std::nullopt;
    freeBuffers_.push_back(buffer);
    if (n <= 0 || static_cast<size_t>(n) >= slotSize_) return std::nullopt;
    return std::string_view(this->buffer(buffer), static_cast<size_t>(n));
  }

 private:
  static constexpr size_t kNoBuffer = ~size_t{0};

  struct Slot {
    int waiting = 0;     // completions still to come
    int readResult = 0;  // bytes read, or -errno (-ECANCELED when the open failed)
    size_t buffer = kNoBuffer;
  };

  // Files kept in flight while every one comes back at once: enough to open and read them in
  // batches, few enough that their bytes are still in the processor's cache when written.
  static constexpr size_t kLeadInMemory = 8;

  static constexpr unsigned kBatch = 8;  // files
  static constexpr int kPatienceSeconds = 2;
  static constexpr size_t kEverySlot = ~size_t{0} >> 1;
  static constexpr uint64_t kCancelData = ~uint64_t{0};

  char* buffer(size_t index) { return buffers_.get() + index * slotSize_; }

  bool supportsOpenAndRead() {
    io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
    if (!probe) return false;
    const bool supported = io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                           io_uring_opcode_supported(probe, IORING_OP_READ);
    io_uring_free_probe(probe);
    return supported;
  }

  // Submits what is queued and waits for at least waitCount completions, or until patience
  // runs out (false). A failure other than an interruption or a passing shortage leaves the
  // engine broken: every file is then read the ordinary way.
  bool submit(unsigned waitCount, __kernel_timespec* patience = nullptr) {
    for (;;) {
      io_uring_cqe* cqe = nullptr;
      const int result =
          patience ? io_uring_submit_and_wait_timeout(&ring_, &cqe, waitCount, patience, nullptr)
                   : io_uring_submit_and_wait(&ring_, waitCount);
      unsubmitted_ = io_uring_sq_ready(&ring_);
      if (result >= 0) {
        if (unsubmitted_ == 0) return true;
        waitCount = 0;
        continue;
      }
      if (result == -ETIME) return false;
      if (result == -EINTR || result == -EAGAIN || result == -EBUSY) {
        if (result != -EINTR) reap();
        continue;
      }
      broken_ = true;
      return true;
    }
  }

  // Asks the kernel to give up the slot's requests (every slot's with kEverySlot).
  void cancel(size_t slot) {
    if (io_uring_sq_space_left(&ring_) < 2) submit(0);
    if (broken_ || io_uring_sq_space_left(&ring_) < 2) return;
    if (slot == kEverySlot) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_cancel64(sqe, 0, IORING_ASYNC_CANCEL_ANY);
      io_uring_sqe_set_data64(sqe, kCancelData);
    } else {
      for (const uint64_t data : {uint64_t{slot} << 1, uint64_t{slot} << 1 | kReadBit}) {
        io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
        io_uring_prep_cancel64(sqe, data, 0);
        io_uring_sqe_set_data64(sqe, kCancelData);
      }
    }
    submit(0);
  }

  void reap() {
    io_uring_cqe* cqe;
    unsigned head;
    unsigned seen = 0;
    io_uring_for_each_cqe(&ring_, head, cqe) {
      const uint64_t data = io_uring_cqe_get_data64(cqe);
      if (data == kCancelData) {
        ++seen;
        continue;
      }
      Slot& s = slots_[data >> 1];
      if (data & kReadBit) s.readResult = cqe->res;
      --s.waiting;
      --inFlight_;
      ++seen;
    }
    io_uring_cq_advance(&ring_, seen);
  }

  // Waits until done() holds. A file that keeps it waiting past the patience is given up and
  // read the ordinary way: an entry replaced by a FIFO with an idle writer or by a terminal,
  // whose read would wait for input forever, or a disk that has stalled.
  template <typename Done>
  void waitFor(Done done, size_t slot) {
    reap();
    bool cancelled = false;
    while (!done() && !broken_) {
      __kernel_timespec patience{.tv_sec = kPatienceSeconds, .tv_nsec = 0};
      if (!submit(1, &patience) && !cancelled) {
        cancel(slot);
        cancelled = true;
      }
      reap();
    }
  }

  const size_t window_;
  const size_t slotSize_;
  io_uring ring_{};
  bool ready_ = false;
  bool broken_ = false;
  std::unique_ptr<char[]> buffers_;
  std::vector<Slot> slots_;
  std::vector<size_t> freeBuffers_;  // the one to use next last
  size_t lead_;
  size_t inFlight_ = 0;
  unsigned unsubmitted_ = 0;  // entries queued, not yet submitted
};

}  // namespace

std::unique_ptr<ReadAhead> makeUringReadAhead(const UringReadAheadOptions& options) {
  if (options.window == 0 || options.slotSize < 2) return nullptr;
  auto engine = std::make_unique<UringReadAhead>(options.window, options.slotSize);
  if (engine->setUp(options) < 0) return nullptr;
  return engine;
}

}  // namespace plyfold
