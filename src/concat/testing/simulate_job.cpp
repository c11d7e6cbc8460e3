// concat_simulation: runs the job's seeded simulation (simulation.h) over many seeds.
//
//   concat_simulation [--seed S] [--runs N] [--minutes M] [--on-disk DIR [--slow-fs PROGRAM]]
//
// From seed S (1 when not given) it runs N seeds in a row (1 with --seed alone, 10000
// otherwise), or as many as M minutes allow. With --on-disk the worlds are made in DIR and
// the job runs through the system's file layer, with the seed's plan of changes, a stop or a
// kill, and some worlds on a slow device mounted with slow_fs (PROGRAM; by default the one
// beside this program) where the machine can mount one (simulation_on_disk.h). It prints one
// summary line, and for each failing seed the command that replays it and its trace (the
// world, the plan, what happened, what the job returned, the check that failed); in memory,
// also the smallest world it finds that fails the same check (entries taken out, files halved,
// settings made plain). Exit status 1 when a seed failed.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "concat/testing/simulation.h"
#include "concat/testing/simulation_on_disk.h"

int main(int argc, char** argv) {
  uint64_t first = 1;
  uint64_t runs = 10000;
  double minutes = 0;
  bool seedGiven = false, runsGiven = false;
  std::string onDisk;
  std::string slowFs = plyfold::simulation::SlowDevice::besideThisProgram();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--seed") {
      first = std::strtoull(argv[i + 1], nullptr, 10);
      seedGiven = true;
    } else if (flag == "--runs") {
      runs = std::strtoull(argv[i + 1], nullptr, 10);
      runsGiven = true;
    } else if (flag == "--minutes") {
      minutes = std::strtod(argv[i + 1], nullptr);
    } else if (flag == "--on-disk") {
      onDisk = argv[i + 1];
    } else if (flag == "--slow-fs") {
      slowFs = argv[i + 1];
    } else {
      std::fprintf(stderr,
                   "usage: concat_simulation [--seed S] [--runs N] [--minutes M] "
                   "[--on-disk DIR [--slow-fs PROGRAM]]\n");
      return 2;
    }
  }
  if (seedGiven && !runsGiven && minutes <= 0) runs = 1;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double, std::ratio<60>>(minutes);
  uint64_t done = 0, failed = 0;
  plyfold::simulation::DiskSettings disk{onDisk, slowFs};
  for (uint64_t seed = first;; ++seed) {
    if (minutes > 0 ? std::chrono::steady_clock::now() >= deadline : done >= runs) break;
    std::string trace;
    const std::optional<std::string> failure =
        onDisk.empty() ? plyfold::simulation::runOne(seed, &trace)
                       : plyfold::simulation::runOnDisk(seed, disk, &trace);
    if (failure) {
      ++failed;
      std::printf("FAILED: %s\nreplay: %s --seed %llu%s%s\n%s\n", failure->c_str(), argv[0],
                  static_cast<unsigned long long>(seed), onDisk.empty() ? "" : " --on-disk ",
                  onDisk.c_str(), trace.c_str());
      if (onDisk.empty()) {
        const plyfold::simulation::World smaller =
            plyfold::simulation::shrink(plyfold::simulation::Generator(seed).make(), *failure);
        std::string smallerTrace;
        const std::optional<std::string> again =
            plyfold::simulation::runWorld(smaller, &smallerTrace);
        std::printf("the smallest world found that fails so (%s):\n%s\n",
                    again ? again->c_str() : "passes", smallerTrace.c_str());
      }
    }
    ++done;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // On disk the summary also tells how many worlds ran on a slow device, or why none could.
  std::string slow;
  if (!onDisk.empty()) {
    slow = disk.slowDeviceMissing.empty()
               ? ", " + std::to_string(disk.slowWorlds) + " on a slow device"
               : ", slow device skipped: " + disk.slowDeviceMissing;
  }
  std::printf("%llu seeds from %llu, %llu failed, %.0f seeds a second%s\n",
              static_cast<unsigned long long>(done), static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(failed), seconds > 0 ? done / seconds : 0.0,
              slow.c_str());
  return failed > 0 ? 1 : 0;
}
