#pragma once

// The simulation's worlds on a real disk: the tree made in a scratch directory, the job run
// through the system's file layer (and its io_uring read-ahead where the kernel allows), and
// the output checked against the same oracle. Only what a disk can be made to do by anyone
// here is kept of the schedule: no failing entries (root reads every file), no full device, no
// stop; the tree, its links, the output inside it and a second name of the output stay.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "concat/file_system.h"
#include "concat/testing/simulation.h"

namespace plyfold::simulation {

inline void withoutFaults(Entry& d) {
  d.failOpen.reset();
  d.failRead.reset();
  d.failList.reset();
  d.searchDenied = false;
  d.stopWhenRead = false;
  for (Entry& e : d.children) withoutFaults(e);
}

// Runs the seed's world in scratch/<seed> (made and removed here); the first check that
// failed, or nullopt.
inline std::optional<std::string> runOnDisk(uint64_t seed, const std::string& scratch,
                                            std::string* trace = nullptr) {
  World w = Generator(seed).make();
  withoutFaults(w.top);
  w.fullAt.reset();
  w.stops = false;
  const std::string home = scratch + "/" + std::to_string(seed);
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  std::filesystem::create_directories(home + "/" + w.root);
  const std::string top = w.root == "." ? home + "/" : home + "/" + w.root + "/";
  const Entry* linked = linkedFile(w.top);
  bool made = true;
  const auto build = [&](Entry& d, const std::string& at, auto& self) -> void {
    for (Entry& e : d.children) {
      const std::string path = at + e.name;
      switch (e.kind) {
        case Entry::Kind::kDirectory:
          made &= ::mkdir(path.c_str(), 0755) == 0;
          self(e, path + "/", self);
          break;
        case Entry::Kind::kFile: {
          std::ofstream(path, std::ios::binary) << e.content;
          break;
        }
        case Entry::Kind::kLinkToFile:
          if (!linked) e.kind = Entry::Kind::kDanglingLink;
          made &= ::symlink(linked ? (top + linked->name).c_str() : "/nonexistent/plyfold",
                            path.c_str()) == 0;
          break;
        case Entry::Kind::kLinkToDirectory:
          made &= ::symlink(top.c_str(), path.c_str()) == 0;
          break;
        case Entry::Kind::kDanglingLink:
          made &= ::symlink("/nonexistent/plyfold", path.c_str()) == 0;
          break;
        case Entry::Kind::kSpecial:
          made &= ::mkfifo(path.c_str(), 0644) == 0;
          break;
      }
    }
  };
  build(w.top, top, build);
  if (w.hardLinkToOutput) {
    std::ofstream(home + "/out.txt") << "";
    made &= ::link((home + "/out.txt").c_str(), (home + "/o.txt").c_str()) == 0;
  }
  if (trace) *trace = "on disk, " + std::to_string(seed);
  if (!made) return "the tree could not be made in " + home;

  const Expected expected = Oracle(w).run();
  JobOptions options;
  options.walk.style = PathStyle::kSlash;
  options.outputBuffer = w.outputBuffer;
  options.readChunk = w.readChunk;
  options.kernelCopyThreshold = 100;  // so that small trees are copied in the kernel too
  // Paths as the walk forms them from the world's root, relative to its home.
  const int cwd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (cwd < 0 || ::chdir(home.c_str()) != 0) return "no way into " + home;
  const std::unique_ptr<FileSystem> fs = makeSystemFileSystem();
  const Error result = runConcatenation(*fs, w.root, w.suffix, "out.txt", w.compact, options);
  std::ifstream in("out.txt", std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool back = ::fchdir(cwd) == 0;
  ::close(cwd);
  std::filesystem::remove_all(home, ignored);
  if (!back) return "no way back from " + home;
  if (result != expected.result) {
    return "the result was " + (result ? escaped(*result) : "success") + ", not " +
           (expected.result ? escaped(*expected.result) : "success");
  }
  if (written != expected.output) return "the output differs from the oracle's";
  return std::nullopt;
}

}  // namespace plyfold::simulation
