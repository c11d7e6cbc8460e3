#include <liburing.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "base/system_error.h"
#include "concat/uring_write_behind.h"

namespace plyfold {

namespace {

class UringWriteBehind final : public WriteBehind {
 public:
  UringWriteBehind(int descriptor, std::string path)
      : descriptor_(descriptor), path_(std::move(path)) {}

  ~UringWriteBehind() override {
    std::string failure;
    if (underWay_) (void)finish(failure);
    if (ringCreated_) io_uring_queue_exit(&ring_);
  }

  // Sets the ring up; -errno on a refusal.
  int setUp() {
    io_uring_params params{};
    const int created = io_uring_queue_init_params(2, &ring_, &params);
    if (created < 0) return created;
    ringCreated_ = true;
    return 0;
  }

  // At an offset of its own, the file's position when it starts: a write at the position
  // (offset -1) that comes up short can leave the position unmoved, so finish() moves it.
  bool start(const char* data, size_t size) override {
    if (underWay_ || refused_ || size > INT_MAX) return false;
    const off_t position = ::lseek(descriptor_, 0, SEEK_CUR);
    if (position < 0) return false;
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (!sqe) return false;
    io_uring_prep_write(sqe, descriptor_, data, static_cast<unsigned>(size),
                        static_cast<uint64_t>(position));
    // Made by a worker: submitted plainly, a write into the page cache would be copied right
    // here, before the caller's wait, as write() copies it.
    sqe->flags |= IOSQE_ASYNC;
    if (io_uring_submit(&ring_) != 1) {
      // The entry may still be queued: nothing more is submitted on this ring.
      refused_ = true;
      return false;
    }
    underWay_ = true;
    startedAt_ = position;
    return true;
  }

  bool finished() override {
    io_uring_cqe* cqe = nullptr;
    return !underWay_ || io_uring_peek_cqe(&ring_, &cqe) == 0;
  }

  // The one wait of the job that does not end on its stop: the bytes are the output's own,
  // finished sections among them, and a write to a regular file waits for no reader, only for
  // its disk. Given up, the write could still land after the job had cut the output back. A
  // second stopping signal, which ends the process, ends this wait too.
  long finish(std::string& failure) override {
    if (!underWay_) return 0;
    io_uring_cqe* cqe = nullptr;
    int result;
    do {
      result = io_uring_wait_cqe(&ring_, &cqe);
    } while (result == -EINTR || result == -EAGAIN);
    if (result < 0) {
      // The write may or may not have been made: the caller cannot go on as if either.
      refused_ = true;
      failure = failedOperation("write", path_, -result);
      return -1;
    }
    // A failed write wrote nothing: an ordinary write meets the failure again and names it.
    const long written = cqe->res > 0 ? cqe->res : 0;
    io_uring_cqe_seen(&ring_, cqe);
    underWay_ = false;
    // The file's position follows the bytes written, as after write().
    if (::lseek(descriptor_, startedAt_ + written, SEEK_SET) < 0) {
      failure = failedOperation("write", path_, errno);
      return -1;
    }
    return written;
  }

 private:
  const int descriptor_;
  const std::string path_;
  off_t startedAt_ = 0;  // where the write under way began
  io_uring ring_{};
  bool ringCreated_ = false;
  bool underWay_ = false;
  bool refused_ = false;
};

}  // namespace

std::unique_ptr<WriteBehind> makeUringWriteBehind(int descriptor, std::string path) {
  auto writer = std::make_unique<UringWriteBehind>(descriptor, std::move(path));
  if (writer->setUp() < 0) return nullptr;
  return writer;
}

}  // namespace plyfold
