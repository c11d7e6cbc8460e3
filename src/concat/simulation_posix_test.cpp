#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "concat/testing/disk_tree.h"
#include "concat/testing/simulation_on_disk.h"

namespace plyfold {
namespace {

// Some of the simulation's worlds made on the disk, read through the system's file layer and
// its read-ahead: the oracle's output, byte for byte.
TEST(Simulation, WorldsOnTheDiskGiveTheOraclesOutput) {
  DiskTree scratch(DiskTree::memoryBackedTemp(), "plyfold-simulation");
  ASSERT_FALSE(scratch.root().empty());
  size_t failed = 0;
  for (uint64_t seed = 1; seed <= 300 && failed < 3; ++seed) {
    std::string trace;
    if (const auto failure = simulation::runOnDisk(seed, scratch.root(), &trace)) {
      ++failed;
      ADD_FAILURE() << *failure << "\nreplay: concat_simulation --seed " << seed
                    << " --on-disk DIR\n"
                    << trace;
    }
  }
}

}  // namespace
}  // namespace plyfold
