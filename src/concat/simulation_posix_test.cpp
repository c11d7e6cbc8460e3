#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "concat/testing/disk_tree.h"
#include "concat/testing/simulation_on_disk.h"

namespace plyfold {
namespace {

// Some of the simulation's worlds made on the disk, read through the system's file layer and
// its read-ahead while a second process changes files, a stop or a kill comes, some on a slow
// device: what the job left is an outcome the oracle allows. tools/test-reliability runs
// thousands more.
TEST(Simulation, WorldsOnTheDiskGiveTheOraclesOutput) {
  DiskTree scratch(DiskTree::memoryBackedTemp(), "plyfold-simulation");
  ASSERT_FALSE(scratch.root().empty());
  simulation::DiskSettings settings(scratch.root(), simulation::SlowDevice::besideThisProgram());
  size_t failed = 0;
  for (uint64_t seed = 1; seed <= 300 && failed < 3; ++seed) {
    std::string trace;
    if (const auto failure = simulation::runOnDisk(seed, settings, &trace)) {
      ++failed;
      ADD_FAILURE() << *failure << "\nreplay: concat_simulation --seed " << seed
                    << " --on-disk DIR\n"
                    << trace;
    }
  }
  if (settings.slowDeviceMissing.empty()) {
    EXPECT_GT(settings.slowWorlds, 0u);
  } else {
    std::printf("[   NOTE   ] no world on a slow device: %s\n", settings.slowDeviceMissing.c_str());
  }
}

}  // namespace
}  // namespace plyfold
