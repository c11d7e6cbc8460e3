#pragma once

// A cap on the size of the files the process writes, while it lives: a write past it fails with
// EFBIG, as one to a full device fails (the SIGXFSZ it raises is ignored meanwhile).

#include <signal.h>
#include <sys/resource.h>

namespace plyfold {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous_);
    getrlimit(RLIMIT_FSIZE, &before_);
    rlimit capped = before_;
    capped.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_FSIZE, &capped) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    sigaction(SIGXFSZ, &previous_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool set() const { return set_; }

 private:
  struct sigaction previous_ {};
  rlimit before_{};
  bool set_ = false;
};

}  // namespace plyfold
