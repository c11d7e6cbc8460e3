/*
 * Runs an executable to its end with all three standard streams on pipes, and gives tests
 * temporary directories and a PATH lookup. A single poll loop feeds the input and collects both
 * outputs, so neither side can block the other on a full pipe. The loop ends when both outputs
 * reach end of file or the time is up; only then is the child reaped and its status worked out.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/child_signals.h"

extern char** environ;

namespace e2e {

// PLYFOLD_UNDER_TEST names another build to run the same tests against (an older one, say, to
// see a test fail where a fault is still there).
std::string programPath() {
  const char* other = std::getenv("PLYFOLD_UNDER_TEST");
  // A variable that is set but empty counts as unset.
  return other && *other ? other : PLYFOLD_BINARY;
}

RunResult runProgram(const std::vector<std::string>& args, const RunOptions& options) {
  return runExecutable(programPath(), args, options);
}

RunResult runExecutable(const std::string& path, const std::vector<std::string>& args,
                        const RunOptions& options) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // Dropping the inherited entry first keeps each name single: HOME=/root gives way to the HOME
    // from `env` appended below. A name in both `env` and `unsetEnv` ends up set.
    bool drop = options.env.count(name) > 0;
    for (const auto& u : options.unsetEnv) drop = drop || u == name;
    if (!drop) envStrings.push_back(entry);
  }
  for (const auto& [name, value] : options.env) envStrings.push_back(name + "=" + value);

  std::string program = path;
  std::vector<char*> argv{program.data()};
  std::vector<std::string> argsCopy = args;
  for (auto& a : argsCopy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::fflush(nullptr);  // no copy of unwritten output in the child
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();  // no controlling terminal: the program sees what CI sees
    giveDefaultSignals();
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // The child must not keep inPipe[1]: holding a write end of its own input, it would never see
    // the end of it.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    // Comes before execve, so a relative `path` is looked up from `cwd`.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // With a write end of an output pipe still open here, the reads below would never reach end of
  // file and each run would last until the timeout.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);

  // Feed standard input from here; the child may not read all of it.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  int inFd = inPipe[1];
  if (options.input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    // A blocking write of a large input could wait for a child that is itself waiting for its
    // output to be read.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }

  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  int outFd = outPipe[0], errFd = errPipe[0];
  char buffer[65536];
  // Unsent input does not keep the loop going. A process started by the child that still holds an
  // output open does, until the deadline.
  while (outFd >= 0 || errFd >= 0) {
    std::vector<pollfd> fds;
    if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
    if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
    if (inFd >= 0) fds.push_back({inFd, POLLOUT, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // What was read so far stays in the result, and the status becomes 137 (128 + SIGKILL's 9).
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
    for (auto& p : fds) {
      // Also set for a hang-up or an error that was not asked for; the read or write below then
      // reports it.
      if (!p.revents) continue;
      if (p.fd == inFd) {
        ssize_t n = write(inFd, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // Part of the input may be taken at a time: of 100000 bytes a first write may take 65536,
        // and the next starts there with 34464 left. An error, such as a reader that has gone,
        // ends the feeding without failing the run.
        if (n < 0 || written == options.input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(p.fd);
        (p.fd == outFd ? outFd : errFd) = -1;
      } else {
        (p.fd == outFd ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  if (inFd >= 0) close(inFd);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  return result;
}

std::string findExecutable(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  // The first match in PATH order wins; an unset or empty PATH gives no directories and so "".
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "plyfold-e2e-XXXXXX").string();
  // mkdtemp puts the chosen name into `pattern` itself, which is why it is copied only afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Restore permissions that a test may have taken away, so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Changing permissions follows symbolic links, so links are left out to keep directories
    // outside the tree as they are. The change comes before the iterator moves on, which lets it
    // enter the directory.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& relative, const std::string& content) const {
  std::filesystem::path p = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(p.parent_path());
  // The unnamed stream is closed at the end of the statement, so the content is in the file when
  // this returns; an existing file is replaced.
  std::ofstream(p, std::ios::binary) << content;
}

std::string TempDir::read(const std::string& relative) const {
  // A missing file reads as ""; exists() tells it from an empty one.
  std::ifstream in(std::filesystem::path(path_) / relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempDir::exists(const std::string& relative) const {
  return std::filesystem::exists(std::filesystem::path(path_) / relative);
}

}  // namespace e2e
