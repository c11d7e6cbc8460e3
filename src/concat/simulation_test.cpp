#include "concat/testing/simulation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace plyfold {
namespace {

// Seeds that once found a fault, kept as cases of their own.
const uint64_t kRegressions[] = {
    1031,  // a compacted piece's slack sent part of a section that fitted to a pipe
    2739,  // an entry of no listed kind named instead of the first of a closed directory
};

// A fixed budget of seeds on every test run: the whole job over generated trees, settings and
// schedules, each checked against the oracle.
TEST(Simulation, SeedsOfTheBudgetHoldEveryCheck) {
  constexpr uint64_t kSeeds = 20000;
  size_t failed = 0;
  for (uint64_t seed = 1; seed <= kSeeds && failed < 5; ++seed) {
    std::string trace;
    if (const std::optional<std::string> failure = simulation::runOne(seed, &trace)) {
      ++failed;
      ADD_FAILURE() << *failure << "\nreplay: concat_simulation --seed " << seed << "\n" << trace;
    }
  }
  // As they were found: without the schedule's later events, which came after them.
  for (const uint64_t seed : kRegressions) {
    EXPECT_EQ(simulation::runOne(seed, nullptr, /*withSchedule=*/false), std::nullopt)
        << "seed " << seed;
  }
}

TEST(Simulation, TheSameSeedGivesTheSameTrace) {
  for (const uint64_t seed : {uint64_t{7}, uint64_t{123456789}}) {
    std::string first, second;
    simulation::runOne(seed, &first);
    simulation::runOne(seed, &second);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
  }
}

}  // namespace
}  // namespace plyfold
