#include <fcntl.h>
#include <liburing.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <vector>

#include "concat/uring_read_ahead.h"

namespace plyfold {

namespace {

// What a completion belongs to, in its user data: a slot's open or read (the slot number
// shifted left, the low bit telling the read), or one of the engine's own requests.
constexpr uint64_t kReadBit = 1;
constexpr uint64_t kCancelRequest = ~uint64_t{0};
constexpr uint64_t kStopWatch = ~uint64_t{0} - 1;

class UringReadAhead final : public ReadAhead {
 public:
  UringReadAhead(size_t window, const UringReadAheadOptions& options)
      : window_(window),
        slotSize_(options.slotSize),
        stopDescriptor_(options.stopDescriptor),
        patience_(timespecOf(options.patience)),
        slots_(window),
        lead_(std::min(window, kLeadInMemory)),
        stepwise_(options.stepwise) {
    // The buffer freed last is used first, so files in memory keep reusing a few buffers that
    // the cache still holds and that were mapped long ago.
    freeBuffers_.reserve(window);
    for (size_t buffer = window; buffer-- > 0;) freeBuffers_.push_back(buffer);
  }

  ~UringReadAhead() override {
    if (!ringCreated_) return;
    if (inFlight_ > 0 && !ringFailed_) {
      cancelEverything();
      // Cancelled requests come back at once (a read of a pipe, a file not yet opened), unless
      // the kernel is inside a wait it cannot give up (a disk that stalled). After a stop only a
      // moment is given to them, so the process ends promptly. The job may have seen the stop
      // between two files, without the engine waiting: the watch's completion is looked for here.
      reap();
      awaitCancelled(stopSeen_ ? __kernel_timespec{.tv_sec = 0, .tv_nsec = 10'000'000} : patience_);
    }
    // The closes still queued. (An open that the kernel could not give up in time leaves its
    // descriptor open.)
    for (Slot& s : slots_) toClose(s);
    for (const int descriptor : closing_) close(descriptor);
    if (!ringFailed_ && unsubmitted_ > 0) submitQueued();
    // A request still out may yet fill its buffer: the buffers are left to the kernel.
    if (inFlight_ > 0 || ringFailed_) (void)buffers_.release();
    io_uring_queue_exit(&ring_);
  }

  // Sets the ring up; -errno on a refusal.
  int setUp(const UringReadAheadOptions& options) {
    // Every file has at most two requests out at once (its open and its read, or later its
    // close), the stop watch one more; the completion ring, twice as large, holds them all.
    const unsigned entries = static_cast<unsigned>(2 * window_ + 2);
    // Completions made by the kernel on the engine's behalf (a buffered read the disk ended)
    // reach the ring when the engine next enters the kernel, not through an interrupt of
    // whatever it is doing; a wait runs them at once, and the ring's flags tell when some are
    // pending (see fetched()). Kernels before 5.19 refuse the flags.
    int created = -EINVAL;
    for (const unsigned flags :
         {unsigned{IORING_SETUP_COOP_TASKRUN | IORING_SETUP_TASKRUN_FLAG}, 0U}) {
      io_uring_params params{};
      params.flags = flags;
      created = options.createRing ? options.createRing(entries, &ring_, &params)
                                   : io_uring_queue_init_params(entries, &ring_, &params);
      if (created != -EINVAL) break;
    }
    if (created < 0) return created;
    ringCreated_ = true;
    if (const int registered =
            io_uring_register_files_sparse(&ring_, static_cast<unsigned>(window_));
        registered < 0) {
      return registered;
    }
    if (!supportsOpenAndRead()) return -ENOSYS;
    // Under an address-space limit the buffers may not fit, or leave too little for the job's
    // own (which it cannot do without): a shortage like the ring's own.
    if (slotSize_ > SIZE_MAX / window_) return -ENOMEM;
    buffers_.reset(new (std::nothrow) char[window_ * slotSize_]);
    if (!buffers_ || !std::unique_ptr<char[]>(new (std::nothrow) char[kRoomForTheJob])) {
      return -ENOMEM;
    }
    if (stopDescriptor_ >= 0) watchForStop();
    return 0;
  }

  size_t window() const override { return window_; }
  size_t lead() const override { return lead_; }

  void start(size_t slot, DirectoryHandle directory, std::string_view name) override {
    Slot& s = slots_[slot];
    // A slot given up earlier is used again only once its requests are back.
    if (s.state == SlotState::kCancelled) {
      waitUntil([&s] { return s.state != SlotState::kCancelled; }, Patience::kWaitOn);
    }
    if (s.state != SlotState::kFree || !usable()) return;  // read the ordinary way
    if (io_uring_sq_space_left(&ring_) < 2) submitQueued();
    if (!usable() || io_uring_sq_space_left(&ring_) < 2) return;
    const size_t into = freeBuffers_.back();
    freeBuffers_.pop_back();
    io_uring_sqe* open = io_uring_get_sqe(&ring_);
    // Non-blocking, so an entry replaced by a FIFO cannot hold the open forever; reads of
    // regular files still wait for the disk. Not through a link: the listing showed a regular
    // file, so a link is an entry replaced since, perhaps by one to a device whose read may come
    // back short (an interrupted read of /dev/zero does) and pass for a whole content.
    constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
    s = {.state = SlotState::kInFlight,
         .pending = 1,
         .readResult = 0,
         .buffer = into,
         .stepwise = stepwise_,
         .descriptor = -1};
    if (stepwise_) {
      io_uring_prep_openat(open, directory, name.data(), kOpenFlags | O_CLOEXEC, 0);
      io_uring_sqe_set_data64(open, slot << 1);
    } else {
      // (A registered file has no close-on-exec flag: the kernel refuses one.)
      io_uring_prep_openat_direct(open, directory, name.data(), kOpenFlags, 0,
                                  static_cast<unsigned>(slot));
      io_uring_sqe_set_data64(open, slot << 1);
      open->flags |= IOSQE_IO_LINK;
      prepareRead(slot);  // the next entry: linked to the open
      ++s.pending;
    }
    inFlight_ += static_cast<size_t>(s.pending);
    // Submitted in small batches: the disk gets work early, at few calls per file.
    unsubmitted_ += static_cast<unsigned>(s.pending);
    if (unsubmitted_ >= 2 * kBatch) submitQueued();
  }

  bool fetched(size_t slot) override {
    const Slot& s = slots_[slot];
    if (s.state == SlotState::kInFlight) {
      reap();
      // Files in memory are opened and read while they are submitted; completions the kernel
      // holds for the engine come in as it enters.
      if (s.state == SlotState::kInFlight && (unsubmitted_ > 0 || completionsPending())) {
        submitQueued();
        reap();
      }
    }
    return s.state != SlotState::kInFlight || !usable();
  }

  Fetched take(size_t slot) override {
    Slot& s = slots_[slot];
    // One that is still out now waits for the disk: from here on the whole window is kept in
    // flight, and files are fetched in steps (see stepwise_).
    if (!fetched(slot)) {
      lead_ = window_;
      stepwise_ = true;
      waitUntil([&s] { return s.state != SlotState::kInFlight; }, Patience::kGiveUpTheSlot, slot);
    }
    if (stopSeen_) {
      abandon(slot);
      return {.kind = Fetched::Kind::kStopped, .content = {}};
    }
    if (s.state != SlotState::kFetched) {
      // Never started, given up, or the ring failed: the job reads the file itself.
      abandon(slot);
      return {};
    }
    const int n = s.readResult;
    const size_t into = s.buffer;
    free(s);
    if (n <= 0 || static_cast<size_t>(n) >= slotSize_) return {};
    return {.kind = Fetched::Kind::kContent,
            .content = std::string_view(buffer(into), static_cast<size_t>(n))};
  }

  std::optional<std::string_view> peek(size_t slot) override {
    const Slot& s = slots_[slot];
    if (s.state != SlotState::kFetched || !usable()) return std::nullopt;
    if (s.readResult <= 0 || static_cast<size_t>(s.readResult) >= slotSize_) return std::nullopt;
    return std::string_view(buffer(s.buffer), static_cast<size_t>(s.readResult));
  }

  void lookBack() override {
    if (ringCreated_ && !ringFailed_) reap();
  }

  void abandon(size_t slot) override {
    Slot& s = slots_[slot];
    if (s.state == SlotState::kFetched) free(s);
    if (s.state == SlotState::kInFlight) cancel(slot);
  }

 private:
  static constexpr size_t kNoBuffer = ~size_t{0};

  // Where a slot's file is. Every step moves it from one state to the next:
  //   kFree --start--> kInFlight --both completions--> kFetched --take/abandon--> kFree
  //   kInFlight --patience ran out, stop, abandon--> kCancelled --both completions--> kFree
  // Its buffer is the kernel's from start until the state leaves kInFlight or kCancelled, and
  // goes back to the free list as the slot becomes kFree.
  enum class SlotState : unsigned char { kFree, kInFlight, kFetched, kCancelled };

  struct Slot {
    SlotState state = SlotState::kFree;
    int pending = 0;     // completions still to come
    int readResult = 0;  // bytes read, or -errno (-ECANCELED when the open failed)
    size_t buffer = kNoBuffer;
    bool stepwise = false;  // opened, read and closed in steps (see stepwise_)
    int descriptor = -1;    // of the file opened stepwise, until its close is queued
  };

  // What a wait does about requests that do not come back within the patience.
  enum class Patience : unsigned char {
    // Gives up the slot waited for (cancels it) and waits on for the cancellation: an entry
    // replaced by a FIFO with an idle writer or by a terminal, whose read would wait for input
    // forever, or a disk that has stalled. The job then reads the file the ordinary way.
    kGiveUpTheSlot,
    // Waits on: only for requests already cancelled, which come back without further help.
    kWaitOn,
  };

  // Files kept in flight while every one comes back at once: enough to open and read them in
  // batches, few enough that their bytes are still in the processor's cache when written.
  static constexpr size_t kLeadInMemory = 8;

  static constexpr unsigned kBatch = 8;  // files
  // Address space that must be left beside the buffers: the output's two buffers, a read
  // chunk and the job's smaller needs, with some to spare.
  static constexpr size_t kRoomForTheJob = size_t{1} << 20;

  static __kernel_timespec timespecOf(std::chrono::milliseconds duration) {
    const auto milliseconds = std::max<int64_t>(duration.count(), 0);
    return {.tv_sec = milliseconds / 1000, .tv_nsec = milliseconds % 1000 * 1'000'000};
  }

  char* buffer(size_t index) { return buffers_.get() + index * slotSize_; }

  // Whether the kernel holds completions that reach the ring once the engine enters it.
  bool completionsPending() const {
    return (IO_URING_READ_ONCE(*ring_.sq.kflags) & IORING_SQ_TASKRUN) != 0;
  }

  // Queues the read of the slot's first bytes, from its descriptor or else its registered file
  // (the caller counts it).
  void prepareRead(size_t slot) {
    const Slot& s = slots_[slot];
    io_uring_sqe* read = io_uring_get_sqe(&ring_);
    const bool registered = s.descriptor < 0;
    io_uring_prep_read(read, registered ? static_cast<int>(slot) : s.descriptor, buffer(s.buffer),
                       static_cast<unsigned>(slotSize_), 0);
    if (registered) read->flags |= IOSQE_FIXED_FILE;
    io_uring_sqe_set_data64(read, slot << 1 | kReadBit);
  }

  // The slot's descriptor (of a file opened stepwise) is closed once the completions at hand
  // are reaped.
  void toClose(Slot& s) {
    if (s.descriptor < 0) return;
    closing_.push_back(s.descriptor);
    s.descriptor = -1;
  }

  // Closes a descriptor: through the ring, at its next submission (nobody waits for that), or
  // at once when the ring cannot take it.
  void close(int descriptor) {
    if (descriptor < 0) return;
    if (!ringFailed_ && io_uring_sq_space_left(&ring_) < 1) submitQueued();
    if (ringFailed_ || io_uring_sq_space_left(&ring_) < 1) {
      ::close(descriptor);
      return;
    }
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_close(sqe, descriptor);
    io_uring_sqe_set_data64(sqe, kCancelRequest);  // its completion says nothing
    ++unsubmitted_;
  }

  // Whether requests can still be made and waited for: neither the ring failed nor the stop came.
  bool usable() const { return !ringFailed_ && !stopSeen_; }

  void free(Slot& s) {
    if (s.buffer != kNoBuffer) freeBuffers_.push_back(s.buffer);
    s = {};
  }

  bool supportsOpenAndRead() {
    io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
    if (!probe) return false;
    const bool supported = io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                           io_uring_opcode_supported(probe, IORING_OP_READ) &&
                           io_uring_opcode_supported(probe, IORING_OP_POLL_ADD);
    io_uring_free_probe(probe);
    return supported;
  }

  // A request that completes when the stop descriptor becomes readable: every wait in the ring
  // then ends at once, whatever it waits for.
  void watchForStop() {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_poll_add(sqe, stopDescriptor_, POLLIN);
    io_uring_sqe_set_data64(sqe, kStopWatch);
    ++unsubmitted_;
    submitQueued();
  }

  // Submits what is queued without waiting.
  void submitQueued() { enter(0, nullptr); }

  // Submits what is queued and waits for at least waitCount completions, or until patience
  // runs out (false). A failure other than an interruption or a passing shortage fails the
  // ring: every file is then read the ordinary way.
  bool enter(unsigned waitCount, __kernel_timespec* patience) {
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
      // An interruption is a signal: when it is the stop, its watch is among the completions.
      if (result == -EINTR) return true;
      if (result == -EAGAIN || result == -EBUSY) {
        reap();
        continue;
      }
      ringFailed_ = true;
      return true;
    }
  }

  // Asks the kernel to give up the slot's requests.
  void cancel(size_t slot) {
    Slot& s = slots_[slot];
    s.state = SlotState::kCancelled;
    if (ringFailed_) return;
    if (io_uring_sq_space_left(&ring_) < 2) submitQueued();
    if (ringFailed_ || io_uring_sq_space_left(&ring_) < 2) return;
    for (const uint64_t data : {uint64_t{slot} << 1, uint64_t{slot} << 1 | kReadBit}) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_cancel64(sqe, data, 0);
      io_uring_sqe_set_data64(sqe, kCancelRequest);
    }
    submitQueued();
  }

  // Asks the kernel to give up every request of the ring, the stop watch included.
  void cancelEverything() {
    for (Slot& s : slots_) {
      if (s.state == SlotState::kInFlight) s.state = SlotState::kCancelled;
    }
    if (io_uring_sq_space_left(&ring_) < 1) submitQueued();
    if (ringFailed_ || io_uring_sq_space_left(&ring_) < 1) return;
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_cancel64(sqe, 0, IORING_ASYNC_CANCEL_ANY);
    io_uring_sqe_set_data64(sqe, kCancelRequest);
    submitQueued();
  }

  // Takes every completion that has come, moving its slot on.
  void reap() {
    io_uring_cqe* cqe;
    unsigned head;
    unsigned seen = 0;
    io_uring_for_each_cqe(&ring_, head, cqe) {
      ++seen;
      const uint64_t data = io_uring_cqe_get_data64(cqe);
      if (data == kCancelRequest) continue;
      if (data == kStopWatch) {
        // A cancelled watch (at the end) is no stop.
        if (cqe->res >= 0) stopSeen_ = true;
        continue;
      }
      Slot& s = slots_[data >> 1];
      if (data & kReadBit) {
        s.readResult = cqe->res;
        toClose(s);
      } else if (s.stepwise) {
        if (cqe->res >= 0) s.descriptor = cqe->res;
        if (cqe->res >= 0 && s.state == SlotState::kInFlight && usable()) {
          opened_.push_back(data >> 1);
          ++s.pending;
          ++inFlight_;
        } else {
          s.readResult = -ECANCELED;
          toClose(s);
        }
      }
      --inFlight_;
      if (--s.pending == 0) settle(s);
    }
    io_uring_cq_advance(&ring_, seen);
    if (opened_.empty() && closing_.empty()) return;
    // Each file opened stepwise is read next, and closed once read, at the next submission.
    // Submitting may reap again: what it finds waits for the next round.
    std::vector<size_t> opened;
    std::vector<int> closing;
    opened.swap(opened_);
    closing.swap(closing_);
    for (const int descriptor : closing) close(descriptor);
    for (const size_t slot : opened) {
      Slot& s = slots_[slot];
      if (io_uring_sq_space_left(&ring_) < 1) submitQueued();
      if (!usable() || io_uring_sq_space_left(&ring_) < 1) {
        s.readResult = -ECANCELED;  // left to the job
        close(s.descriptor);
        s.descriptor = -1;
        --inFlight_;
        if (--s.pending == 0) settle(s);
        continue;
      }
      prepareRead(slot);
      ++unsubmitted_;
    }
    // The lists keep their memory.
    opened.clear();
    closing.clear();
    if (opened_.empty()) opened_.swap(opened);
    if (closing_.empty()) closing_.swap(closing);
  }

  // A slot whose last completion came.
  void settle(Slot& s) {
    if (s.state == SlotState::kInFlight) {
      s.state = SlotState::kFetched;
    } else {
      free(s);  // cancelled: nobody wants the bytes
    }
  }

  // Where the engine waits for files: until done() holds, the stop comes or the ring
  // fails, doing what patience says when the patience passes without it (slot: the one
  // waited for).
  template <typename Done>
  void waitUntil(Done done, Patience patience, size_t slot = 0) {
    reap();
    bool patient = patience == Patience::kWaitOn;
    while (!done() && !ringFailed_ && !stopSeen_) {
      __kernel_timespec limit = patience_;
      const bool came = enter(1, patient ? nullptr : &limit);
      reap();
      if (came) continue;
      cancel(slot);
      patient = true;
    }
  }

  // Waits for cancelled requests to come back, as long as each keeps coming within limit,
  // whatever the stop: their buffers are the kernel's until they do.
  void awaitCancelled(__kernel_timespec limit) {
    reap();
    while (inFlight_ > 0 && !ringFailed_) {
      __kernel_timespec left = limit;
      if (!enter(1, &left)) return;
      reap();
    }
  }

  const size_t window_;
  const size_t slotSize_;
  const int stopDescriptor_;
  const __kernel_timespec patience_;
  io_uring ring_{};
  bool ringCreated_ = false;  // io_uring_queue_exit is owed
  bool ringFailed_ = false;   // a call on the ring failed: no more requests, no more waits
  bool stopSeen_ = false;     // the stop watch completed
  std::unique_ptr<char[]> buffers_;
  std::vector<Slot> slots_;
  std::vector<size_t> freeBuffers_;  // the one to use next last
  size_t lead_;
  // While files come back during their submission (from memory), each is opened into the
  // slot's registered file with its read linked, so that both are made in one submission.
  // Once the engine had to wait for the disk, files are fetched stepwise: opened to a
  // descriptor, read once the open came back, closed once read. An open that must wait is
  // made by an io-wq worker; a read linked to it would be made by the same worker, holding that
  // thread while the disk reads, and installing a registered file takes the ring's lock, which
  // the workers then queue for. Submitted by the engine, the read is an asynchronous buffered
  // read that holds no thread. (On a cold tree of 50,000 files linked: 0.79 s, with 2.9 s of
  // system time in all threads; stepwise: 0.44 s, with 0.65 s.)
  bool stepwise_;
  std::vector<size_t> opened_;  // slots opened stepwise whose read is to be queued
  std::vector<int> closing_;    // descriptors to close
  size_t inFlight_ = 0;         // completions of slots' requests still to come
  unsigned unsubmitted_ = 0;    // entries queued, not yet submitted
};

}  // namespace

std::unique_ptr<ReadAhead> makeUringReadAhead(const UringReadAheadOptions& options) {
  if (options.slotSize < 2) return nullptr;
  // Short of memory (an address-space or locked-memory limit), a smaller window may still fit;
  // none at all leaves the job reading every file in turn, which needs no more than that.
  for (size_t window = options.window; window > 0; window /= 2) {
    try {
      auto engine = std::make_unique<UringReadAhead>(window, options);
      const int result = engine->setUp(options);
      if (result == 0) return engine;
      if (result != -ENOMEM) return nullptr;
    } catch (const std::bad_alloc&) {
    }
  }
  return nullptr;
}

}  // namespace plyfold
