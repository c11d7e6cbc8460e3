#pragma once

// Runs the built program as a child process and captures what it did.

#include <map>
#include <optional>
#include <string>
#include <vector>

// Ends a test that needs a program (a shell, groff, man) which is not installed: skipped on a
// developer's machine, failed under CI, where tools/install-deps installs every one, so that a
// missing install step cannot pass unseen.
#define E2E_REQUIRE_PROGRAM(path, name)                                      \
  do {                                                                       \
    if (!(path).empty()) break;                                              \
    if (std::getenv("CI") != nullptr) FAIL() << name << " is not installed"; \
    GTEST_SKIP() << name << " is not installed";                             \
  } while (0)

namespace e2e {

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status, or 128 + signal number
};

struct RunOptions {
  std::string cwd;                         // empty: the test's own working directory
  std::string input;                       // written to standard input, which is then closed
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  std::vector<std::string> unsetEnv;       // removed from the environment
  int timeoutSeconds = 30;                 // the child is killed after this
};

// Path of the program under test (build/plyfold).
std::string programPath();

RunResult runProgram(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs any executable the same way (argv[0] is `path`), e.g. /bin/sh to put the
// program in a pipeline: runExecutable("/bin/sh", {"-c", "\"$0\" -d /; cat", programPath()}).
RunResult runExecutable(const std::string& path, const std::vector<std::string>& args,
                        const RunOptions& options = {});

// The path of an executable found on PATH, or "" when there is none.
std::string findExecutable(const std::string& name);

// A fresh temporary directory, removed with its contents when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file below the directory, making parent directories as needed.
  void write(const std::string& relative, const std::string& content) const;
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;

 private:
  std::string path_;
};

}  // namespace e2e
