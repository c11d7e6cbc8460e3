/*
 * Runs the built program in a child process whose output goes to two temporary files, so that a
 * test can signal it, wait for it with a limit and read what it wrote. The constructor forks and
 * execs; waitForEnd() alone reaps the child and sets ended_, which signal() and the destructor
 * check before using the pid.
 */
#include "support/background_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "support/child_signals.h"
#include "support/run_program.h"

namespace e2e {

namespace {

// The child writes through the same open file, offset included, so the rewind moves its writing
// position too: read once the program has ended.
std::string contentOf(std::FILE* file) {
  std::string content;
  if (!file) return content;
  std::rewind(file);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  return content;
}

}  // namespace

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& args,
                                     const BackgroundOptions& options)
    : out_(std::tmpfile()), err_(std::tmpfile()) {
  if (!out_ || !err_) throw std::runtime_error("tmpfile failed");
  std::string program = programPath();
  std::vector<std::string> copies = args;
  std::vector<char*> argv{program.data()};
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);  // no copy of unwritten output in the child
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    setsid();
    giveDefaultSignals();
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (options.fileSizeLimit) {
      const rlimit cap{*options.fileSizeLimit, *options.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &cap);
    }
    // 126 marks a failed chdir, 127 a failed exec; _exit skips the exit handlers copied from the
    // parent.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, 0);
    dup2(fileno(out_), 1);
    dup2(fileno(err_), 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
}

BackgroundProgram::~BackgroundProgram() {
  if (!ended_) {
    kill(pid_, SIGKILL);
    // A process held in a wait that the kernel sees out dies only when the wait ends: it is
    // not waited for past this, so the test can still end the wait (unmount its file system).
    waitForEnd(std::chrono::seconds(10));
  }
  std::fclose(out_);
  std::fclose(err_);
}

bool BackgroundProgram::signal(int number) {
  // Once reaped, the pid may belong to another process.
  if (ended_) return false;
  return kill(pid_, number) == 0;
}

// Looks before checking the deadline, so even a zero limit notices a program that has ended.
bool BackgroundProgram::waitForEnd(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!ended_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      endedAt_ = Clock::now();
      ended_ = true;
      // As a shell reports it: death by SIGTERM (15) gives 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ended_;
}

std::string BackgroundProgram::out() const { return contentOf(out_); }
std::string BackgroundProgram::err() const { return contentOf(err_); }

}  // namespace e2e
