// The built program against a hostile disk: files and directories it may not read, a tree
// that changes while it is walked, an output that cannot take the bytes, and names that are
// not text. Each run must end with the exact failure line and status, keep the sections it
// wrote before, and never crash or hang.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "concat/testing/section.h"
#include "support/run_program.h"

namespace {

using e2e::runExecutable;
using e2e::RunOptions;
using e2e::runProgram;
using e2e::RunResult;
using e2e::TempDir;

using plyfold::section;

const char kSuccess[] = "File concatenation completed successfully!\n";

RunOptions in(const TempDir& dir) {
  RunOptions options;
  options.cwd = dir.path();
  return options;
}

// Runs the program without the privileges that let root read everything: as root it is
// started through setpriv or runuser as the user nobody, from a copy that nobody may run;
// otherwise it runs as it is, since file modes already bind the user. `reason` says why
// neither way is possible.
class UnprivilegedRunner {
 public:
  explicit UnprivilegedRunner(const TempDir& dir) : dir_(dir) {
    if (geteuid() != 0) return;
    for (const char* tool : {"/usr/bin/setpriv", "/bin/setpriv"}) {
      if (access(tool, X_OK) == 0) {
        wrapper_ = {tool, "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        break;
      }
    }
    if (wrapper_.empty()) {
      for (const char* tool : {"/usr/sbin/runuser", "/sbin/runuser"}) {
        if (access(tool, X_OK) == 0) {
          wrapper_ = {tool, "-u", "nobody", "--"};
          break;
        }
      }
    }
    if (wrapper_.empty()) {
      reason_ = "running as root and neither setpriv nor runuser is there to drop privileges";
      return;
    }
    // The build tree may lie where nobody cannot reach (a home directory of mode 0700).
    program_ = dir.path() + "/plyfold";
    std::filesystem::copy_file(e2e::programPath(), program_);
    chmod(program_.c_str(), 0755);
    chmod(dir.path().c_str(), 0755);
  }

  const std::string& reason() const { return reason_; }

  // A directory above the test's own that the user nobody may not pass through, or "".
  std::string unreachableAncestor() const {
    if (wrapper_.empty()) return "";
    for (std::filesystem::path p = dir_.path(); p != p.root_path(); p = p.parent_path()) {
      struct stat info {};
      if (stat(p.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return p.string();
    }
    return "";
  }

  RunResult run(const std::vector<std::string>& args) const {
    RunOptions options = in(dir_);
    if (wrapper_.empty()) return runProgram(args, options);
    std::vector<std::string> wrapped(wrapper_.begin() + 1, wrapper_.end());
    wrapped.push_back(program_);
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return runExecutable(wrapper_[0], wrapped, options);
  }

 private:
  const TempDir& dir_;
  std::vector<std::string> wrapper_;
  std::string program_;
  std::string reason_;
};

// A file or directory that the program may not read, deep in the tree: the job stops there
// with the path in its message, and the output keeps every section written before it. A
// directory that may be listed but not searched stops the job at its first entry, which cannot
// be examined, whether or not any name in it matches.
TEST(Faults, PermissionDeniedDeepInTheTree) {
  struct Case {
    const char* title;
    const char* locked;  // a file or directory below t/deep/er, or the root t itself
    mode_t mode;
    std::vector<std::string> inside;  // files below the locked directory; none: m is a file
    const char* message;
    bool keepsEarlierSections;
  };
  const Case cases[] = {
      {"unreadable file",
       "t/deep/er/m.txt",
       0,
       {},
       "error reading file t/deep/er/m.txt: open t/deep/er/m.txt: permission denied",
       true},
      {"directory that cannot be listed",
       "t/deep/er/m",
       0,
       {"inside.txt"},
       "open t/deep/er/m: permission denied",
       true},
      {"directory listed but not searchable",
       "t/deep/er/m",
       0444,
       {"inside.txt"},
       "lstat t/deep/er/m/inside.txt: permission denied",
       true},
      {"unsearchable directory without a matching name",
       "t/deep/er/m",
       0444,
       {"n.md", "o.md"},
       "lstat t/deep/er/m/n.md: permission denied",
       true},
      {"unsearchable directory, a matching name after another",
       "t/deep/er/m",
       0444,
       {"k.md", "l.txt"},
       "lstat t/deep/er/m/k.md: permission denied",
       true},
      {"unsearchable directory holding a directory",
       "t/deep/er/m",
       0444,
       {"d/x.txt", "e.txt"},
       "lstat t/deep/er/m/d: permission denied",
       true},
      {"unsearchable root", "t", 0444, {}, "lstat t/a.txt: permission denied", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    UnprivilegedRunner runner(dir);
    if (!runner.reason().empty()) GTEST_SKIP() << runner.reason();
    ASSERT_EQ(runner.unreachableAncestor(), "") << "nobody cannot reach the test's directory";
    dir.write("t/a.txt", "A");
    dir.write("t/deep/er/b.txt", "B");
    dir.write("t/deep/er/z.txt", "Z");
    if (c.inside.empty()) dir.write(c.locked, "M");
    for (const std::string& file : c.inside) dir.write("t/deep/er/m/" + file, "I");
    const std::string locked = dir.path() + "/" + c.locked;
    ASSERT_EQ(chmod(locked.c_str(), c.mode), 0);
    // Only the output's directory is open to everyone.
    ASSERT_EQ(mkdir((dir.path() + "/out").c_str(), 0777), 0);
    ASSERT_EQ(chmod((dir.path() + "/out").c_str(), 0777), 0);

    const RunResult result = runner.run({"-d", "t", "-e", ".txt", "-o", "out/all.txt"});
    EXPECT_EQ(result.out, std::string("Error: error walking the directory: ") + c.message + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        dir.read("out/all.txt"),
        c.keepsEarlierSections ? section("t/a.txt", "A") + section("t/deep/er/b.txt", "B") : "");
    chmod(locked.c_str(), 0755);
  }
}

// An output that cannot take what the job writes, or cannot be opened at all.
TEST(Faults, OutputThatCannotBeWritten) {
  struct Case {
    const char* title;
    const char* output;
    const char* message;
  };
  const Case cases[] = {
      {"full device", "/dev/full",
       "Error: error walking the directory: error writing to output file: write /dev/full: no "
       "space left on device\n"},
      {"a directory", "outdir", "Error: error creating output file: open outdir: is a directory\n"},
      {"a directory named with a separator", "outdir/",
       "Error: error creating output file: open outdir/: is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    dir.write("a.txt", std::string(300000, 'a'));  // more than any buffer in between
    dir.write("outdir/keep", "kept");
    const RunResult result = runProgram({"-e", ".txt", "-o", c.output}, in(dir));
    EXPECT_EQ(result.out, c.message);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(dir.read("outdir/keep"), "kept");
  }
}

// An output that is no regular file is opened as a shell's redirection opens it, for writing
// only: a reader that leaves ends the run by SIGPIPE (it hung before: the program held a read
// end of its own), and a FIFO nobody opens holds the run until a stop (it took the bytes and
// lost them before, reporting success). The shell prints the program's status last.
TEST(Faults, OutputsThatAreNotRegularFiles) {
  const std::string bash = e2e::findExecutable("bash");
  E2E_REQUIRE_PROGRAM(bash, "bash");
  struct Case {
    const char* title;
    const char* script;  // $0 is the program
    std::string out;
  };
  const Case cases[] = {
      {.title = "standard output, a pipe whose reader leaves",
       .script = "\"$0\" -e .txt -o /dev/stdout | head -c 7; echo \" ${PIPESTATUS[0]}\"",
       .out = "# a.txt 141\n"},
      {.title = "a FIFO whose reader leaves",
       .script = "mkfifo f; \"$0\" -e .txt -o f & head -c 7 f; wait $!; echo \" $?\"",
       .out = "# a.txt 141\n"},
      // Less than the FIFO holds: no write waits, only the opening.
      {.title = "a FIFO that nobody opens, stopped",
       .script = "mkfifo f; mkdir s; echo x > s/b.txt; \"$0\" -d s -e .txt -o f & sleep 0.3; "
                 "kill -TERM $!; wait $!; echo $?",
       .out = "143\n"},
      {.title = "a pipe read to its end",
       .script = "\"$0\" -e .txt -o /dev/stdout | wc -c",
       .out = "300057\n"},  // the sections and the status line after them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    dir.write("a.txt", std::string(300000, 'a'));  // more than a pipe holds
    RunOptions options = in(dir);
    options.timeoutSeconds = 10;
    const RunResult result = runExecutable(bash, {"-c", c.script, e2e::programPath()}, options);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, 0) << result.err;
  }
}

// Names are bytes: a name that is not UTF-8, one with a line feed, one of the longest length a
// name may have, and a file below directories of such names whose path is far longer than
// the system's path limit. Each header carries the path's bytes unchanged, in byte order.
TEST(Faults, NamesThatAreNotPlainText) {
  TempDir dir;
  const std::string lineFeed = "n\nl.txt";
  const std::string notUtf8 = "u\xC3\x28\xFF.txt";
  const std::string longest = std::string(251, 'x') + ".txt";  // 255 bytes
  const std::string longDirectory(255, 'y');
  dir.write("t/" + lineFeed, "LF");
  dir.write("t/" + notUtf8, "BAD");
  dir.write("t/" + longest, "LONG");

  // Made relative to each parent: the whole path is too long for mkdir.
  constexpr int kLevels = 20;
  int fd = open((dir.path() + "/t").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string deepPath = "t";
  for (int i = 0; i < kLevels; ++i) {
    ASSERT_EQ(mkdirat(fd, longDirectory.c_str(), 0755), 0);
    const int next = openat(fd, longDirectory.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
    deepPath += "/" + longDirectory;
  }
  const int file = openat(fd, "z.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "DEEP", 4), 4);
  close(file);
  close(fd);
  ASSERT_GT(deepPath.size(), static_cast<size_t>(PATH_MAX));

  const RunResult result = runProgram({"-d", "t", "-e", ".txt", "-o", "all.txt"}, in(dir));
  EXPECT_EQ(result.out, kSuccess);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(dir.read("all.txt") ==
              section("t/" + lineFeed, "LF") + section("t/" + notUtf8, "BAD") +
                  section("t/" + longest, "LONG") + section(deepPath + "/z.txt", "DEEP"))
      << "the output differs";

  // The standard library's removal cannot reach below the path limit; rm can.
  ASSERT_EQ(std::system(("rm -rf '" + dir.path() + "/t'").c_str()), 0);
}

// What the test does to the tree while the program is held inside the walk.
enum class Change {
  kRemoveFile,
  kFileBecomesDirectory,
  kFileBecomesFifo,
  kFileBecomesLinkToFile,
  kFileBecomesLinkToStandardInput,
  kRemoveDirectory,
  kDirectoryBecomesFile,
  kDirectoryBecomesLink,
};

// Applies the change to t/b.txt (the file cases) or t/c (the directory cases).
void applyChange(const std::string& t, Change change) {
  const std::string file = t + "/b.txt";
  const std::string directory = t + "/c";
  switch (change) {
    case Change::kRemoveFile:
      ASSERT_EQ(unlink(file.c_str()), 0);
      break;
    case Change::kFileBecomesDirectory:
      ASSERT_EQ(unlink(file.c_str()), 0);
      ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
      break;
    case Change::kFileBecomesFifo:
      ASSERT_EQ(unlink(file.c_str()), 0);
      ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
      break;
    case Change::kFileBecomesLinkToFile:
      ASSERT_EQ(unlink(file.c_str()), 0);
      ASSERT_EQ(symlink("e.txt", file.c_str()), 0);
      break;
    case Change::kFileBecomesLinkToStandardInput:
      ASSERT_EQ(unlink(file.c_str()), 0);
      ASSERT_EQ(symlink("/dev/stdin", file.c_str()), 0);
      break;
    case Change::kRemoveDirectory:
      ASSERT_EQ(std::filesystem::remove_all(directory), 2u);
      break;
    case Change::kDirectoryBecomesFile:
      ASSERT_EQ(std::filesystem::remove_all(directory), 2u);
      ASSERT_EQ(close(open(directory.c_str(), O_WRONLY | O_CREAT, 0644)), 0);
      break;
    case Change::kDirectoryBecomesLink:
      ASSERT_EQ(std::filesystem::remove_all(directory), 2u);
      ASSERT_EQ(symlink("../elsewhere", directory.c_str()), 0);
      break;
  }
}

// What the program did with its output a FIFO that the test read (see runHeldAtTheFirstHeader).
struct HeldRun {
  RunResult result;
  std::string output;    // what the FIFO got
  bool changed = false;  // the change ran
};

// Runs the program on t with its output the FIFO out.fifo, read by the test: once the first
// section's header has come, the program is still writing the first file (larger than a FIFO
// and the program's buffers hold) and cannot get further until the test reads on. change runs
// then, and the test reads to the end.
HeldRun runHeldAtTheFirstHeader(const TempDir& dir, const RunOptions& options,
                                const std::function<void()>& change) {
  HeldRun held;
  const std::string fifo = dir.path() + "/out.fifo";
  if (mkfifo(fifo.c_str(), 0644) != 0) return held;
  // Opened without waiting, so a program that fails early cannot leave the test hanging.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (reader < 0) return held;
  std::thread program([&] {
    held.result = runProgram({"-d", "t", "-e", ".txt", "-o", "out.fifo"}, options);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{reader, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[65536];
    const ssize_t n = read(reader, buffer, held.changed ? sizeof buffer : 64);
    if (n > 0) held.output.append(buffer, static_cast<size_t>(n));
    if (n == 0 && held.changed) break;  // the program has closed the output
    if (!held.changed && held.output.find("---\n") != std::string::npos) {
      change();
      held.changed = true;
    }
  }
  program.join();
  close(reader);
  return held;
}

// The program is held at its first header (runHeldAtTheFirstHeader), writing the first file's
// 4 MiB: so every change below happens after t was listed and before the program reaches the
// changed entry, every time, with no sleeping.
// Where the system lets the program read ahead, its walk runs ahead of its writing: t/c was
// then listed before the change, and the change shows when d.txt is opened.
TEST(Faults, TreeChangedWhileTheWalkRuns) {
  const std::string big(4 << 20, 'a');
  struct Case {
    const char* title;
    Change change;
    const char* message;  // after "Error: error walking the directory: "; empty for success
    std::string output;   // after the first section
    const char* messageWithReadAhead = nullptr;  // when it differs
  };
  // Read ahead, d.txt is opened through t/c as it was listed, which is gone by then: examining
  // d.txt, as the steps do before opening it, fails.
  const char* const kDirectoryGone = "lstat t/c/d.txt: no such file or directory";
  const Case cases[] = {
      // Gone before the walk reached it: examining it, as the walk's steps do before opening,
      // fails.
      {"file removed", Change::kRemoveFile, "lstat t/b.txt: no such file or directory", ""},
      // Replaced by something of another kind: the outcome the steps give when the change lands
      // between examining the entry and opening it (the listing stands in for the examination).
      {"file replaced by a directory", Change::kFileBecomesDirectory,
       "error reading file t/b.txt: read t/b.txt: is a directory", ""},
      {"file replaced by a FIFO", Change::kFileBecomesFifo,
       "error reading file t/b.txt: read t/b.txt: not a regular file", ""},
      {"file replaced by a link to a file", Change::kFileBecomesLinkToFile, "",
       section("t/b.txt", "E") + section("t/c/d.txt", "D") + section("t/e.txt", "E")},
      // The program's standard input is a pipe that holds bytes: a link to it is refused, not
      // read as if it were a short file.
      {"file replaced by a link to standard input", Change::kFileBecomesLinkToStandardInput,
       "error reading file t/b.txt: read t/b.txt: not a regular file", ""},
      {"directory removed", Change::kRemoveDirectory, "lstat t/c: no such file or directory",
       section("t/b.txt", "B"), kDirectoryGone},
      {"directory replaced by a file", Change::kDirectoryBecomesFile, "open t/c: not a directory",
       section("t/b.txt", "B"), kDirectoryGone},
      // Never followed: the walk does not wander out of the tree it was given.
      {"directory replaced by a link", Change::kDirectoryBecomesLink, "open t/c: not a directory",
       section("t/b.txt", "B"), kDirectoryGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    dir.write("t/a.txt", big);
    dir.write("t/b.txt", "B");
    dir.write("t/c/d.txt", "D");
    dir.write("t/e.txt", "E");
    dir.write("elsewhere/secret.txt", "S");
    RunOptions options = in(dir);
    options.input = "the caller's own input\n";
    const HeldRun held =
        runHeldAtTheFirstHeader(dir, options, [&] { applyChange(dir.path() + "/t", c.change); });
    const RunResult& result = held.result;
    const std::string& output = held.output;
    const bool changed = held.changed;
    ASSERT_TRUE(changed) << result.out;

    if (*c.message == '\0') {
      EXPECT_EQ(result.out, kSuccess);
      EXPECT_EQ(result.status, 0);
    } else {
      const auto failure = [](const char* message) {
        return std::string("Error: error walking the directory: ") + message + "\n";
      };
      if (c.messageWithReadAhead && result.out == failure(c.messageWithReadAhead)) {
        SUCCEED() << "read ahead";
      } else {
        EXPECT_EQ(result.out, failure(c.message));
      }
      EXPECT_EQ(result.status, 1);
    }
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(output == section("t/a.txt", big) + c.output)
        << output.substr(std::min(output.size(), big.size()));
  }
}

// A tree deeper than the walk's window of open directories (48: here 50 levels below t/a/p),
// changed while the program writes a large file at the bottom: the chain of directories under
// t/a/p is moved elsewhere and t/a replaced by a link to a directory outside the tree. Going
// back up, the walk must not follow the link: it fails there, and nothing from outside reaches
// the output. The files after the large one fill the read-ahead's queue, so the walk is still
// at the bottom when the test changes the tree.
TEST(Faults, AncestorReplacedByALinkWhileTheWalkIsDeepInside) {
  TempDir dir;
  std::string chain;
  for (int i = 0; i < 50; ++i) chain += "/d";
  const std::string bottom = "t/a/p" + chain;
  const std::string big(4 << 20, 'f');
  dir.write(bottom + "/f.txt", big);
  std::string expected = section(bottom + "/f.txt", big);
  for (int i = 0; i < 200; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/g%03d.txt", i);
    dir.write(bottom + name, "G");
    expected += section(bottom + name, "G");
  }
  dir.write("t/a/p/z.txt", "Z");
  dir.write("t/a/q/keep", "");
  dir.write("outside/p/z.txt", "SECRET");
  const HeldRun held = runHeldAtTheFirstHeader(dir, in(dir), [&] {
    const std::string t = dir.path() + "/t";
    ASSERT_EQ(rename((t + "/a/p/d").c_str(), (t + "/a/q/d").c_str()), 0);
    ASSERT_EQ(rename((t + "/a").c_str(), (dir.path() + "/away").c_str()), 0);
    ASSERT_EQ(symlink("../outside", (t + "/a").c_str()), 0);
  });
  const RunResult& result = held.result;
  const std::string& output = held.output;
  const bool changed = held.changed;
  ASSERT_TRUE(changed) << result.out;
  EXPECT_EQ(result.out, "Error: error walking the directory: open t/a: not a directory\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(output.find("SECRET"), std::string::npos);
  EXPECT_TRUE(output == expected) << output.substr(std::min(output.size(), big.size()));
}

}  // namespace

namespace {

// Whether a run through `unshare -m` found no mount namespace to work in (not root, or a
// container that grants none; its script exits 77 when the mount is refused): nothing to show.
bool noMountNamespace(const RunResult& run) {
  return run.status == 77 || (run.status != 0 && run.err.find("unshare") != std::string::npos);
}

// Reads a file the way a pseudo file must be read: until a read returns nothing.
std::string readUntilNothing(const std::string& path) {
  std::string content;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
  close(fd);
  return content;
}

// A pseudo file (its size says 0, and it comes a few KiB per read) mounted over a regular file
// of the tree, which lies on an ordinary file system: it is read until a read returns nothing,
// not ended at its first short read. Needs a mount namespace of its own, so root (as in CI).
TEST(Faults, PseudoFileMountedOverAFileIsReadWhole) {
  const std::string unshare = e2e::findExecutable("unshare");
  E2E_REQUIRE_PROGRAM(unshare, "unshare");
  const std::string pseudo = "/proc/kallsyms";
  const std::string content = readUntilNothing(pseudo);
  if (content.size() < 65536) GTEST_SKIP() << pseudo << " is not there or too short here";
  for (const char* flags : {"", "-r"}) {
    SCOPED_TRACE(*flags ? flags : "plain");
    TempDir dir;
    dir.write("t/a.txt", "A\n");
    dir.write("t/b.txt", "");
    dir.write("t/c.txt", "C\n");
    const RunResult run = runExecutable(
        unshare,
        {"-m", "--propagation", "private", "sh", "-c",
         "mount --bind \"$0\" t/b.txt || exit 77; exec \"$1\" -d t -e .txt -o out.txt $2", pseudo,
         e2e::programPath(), flags},
        in(dir));
    if (noMountNamespace(run)) GTEST_SKIP() << "no mount namespace here: " << run.err;
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, kSuccess);
    const std::string output = dir.read("out.txt");
    if (*flags) {
      EXPECT_GT(output.size(), content.size() / 2);  // compacted, but whole
    } else {
      EXPECT_TRUE(output == section("t/a.txt", "A\n") + section("t/b.txt", content) +
                                section("t/c.txt", "C\n"))
          << output.size() << " bytes for " << content.size();
    }
  }
}

// The same pseudo file mounted over a file of the tree while the job runs, after the walk began
// but before it lists that file's directory: the program is held writing a large first file to
// a FIFO that the script reads only after mounting, with more files in between than the walk
// may run ahead by. The mount is seen when the directory is listed.
TEST(Faults, PseudoFileMountedDuringTheJobIsReadWhole) {
  const std::string unshare = e2e::findExecutable("unshare");
  E2E_REQUIRE_PROGRAM(unshare, "unshare");
  const std::string pseudo = "/proc/kallsyms";
  const std::string content = readUntilNothing(pseudo);
  if (content.size() < 65536) GTEST_SKIP() << pseudo << " is not there or too short here";
  TempDir dir;
  const std::string big(4 << 20, 'a');
  dir.write("t/a.txt", big);
  std::string expected = section("t/a.txt", big);
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "t/d/f%03d.txt", i);
    dir.write(name, "F\n");
    expected += section(name, "F\n");
  }
  dir.write("t/z/b.txt", "");
  expected += section("t/z/b.txt", content);
  const char* const script =
      "mkfifo out.fifo || exit 1\n"
      "\"$1\" -d t -e .txt -o out.fifo > stdout &\n"
      "exec 3< out.fifo\n"
      "dd bs=64 count=1 <&3 > first 2> /dev/null\n"
      "mount --bind \"$0\" t/z/b.txt || { kill $!; exit 77; }\n"
      "cat <&3 > rest\n"
      "wait $!\n";
  const RunResult run = runExecutable(
      unshare, {"-m", "--propagation", "private", "sh", "-c", script, pseudo, e2e::programPath()},
      in(dir));
  if (noMountNamespace(run)) GTEST_SKIP() << "no mount namespace here: " << run.err;
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(dir.read("stdout"), kSuccess);
  const std::string output = dir.read("first") + dir.read("rest");
  EXPECT_TRUE(output == expected) << output.size() << " bytes for " << expected.size();
}

}  // namespace
