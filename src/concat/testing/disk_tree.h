#pragma once

// A fresh directory on the real disk for tests that run the job on real files (POSIX only),
// removed with everything below it when the tree ends.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace plyfold {

class DiskTree {
 public:
  // The directory `prefix`-XXXXXX under `under`; root() is empty when it could not be made.
  DiskTree(const std::string& under, const std::string& prefix) {
    std::string pattern = under + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  // Removed by rm(1): a tree deeper than PATH_MAX is beyond removal by full paths.
  ~DiskTree() {
    if (!root_.empty()) {
      EXPECT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0) << root_;
    }
  }
  DiskTree(const DiskTree&) = delete;
  DiskTree& operator=(const DiskTree&) = delete;

  // Under /dev/shm when the machine has it, else /tmp: memory-backed where it can be.
  static std::string memoryBackedTemp() {
    return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  }

  const std::string& root() const { return root_; }
  std::string at(const std::string& relative) const { return root_ + "/" + relative; }

  // Writes a file below the root, making the directories on its way.
  void write(const std::string& relative, const std::string& content) const {
    const std::string path = at(relative);
    for (size_t slash = path.find('/', root_.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      mkdir(path.substr(0, slash).c_str(), 0755);
    }
    std::ofstream(path, std::ios::binary) << content;
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string root_;
};

}  // namespace plyfold
