// The io_uring read-ahead engine over a mount that does not answer (slow_fs), as a network
// mount whose server is gone: a stop ends the engine's wait for a read that never comes back,
// and the engine ends without waiting for it, whether or not it was waiting when the stop came.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <chrono>
#include <memory>
#include <string>

#include "concat/read_ahead_queue.h"
#include "concat/uring_read_ahead.h"
#include "support/run_program.h"
#include "support/slow_mount.h"

namespace {

using namespace std::chrono_literals;

// The stop comes while the engine waits for the read (take() hears it), or while the job is
// elsewhere (it saw the stop's flag between two files and gives the engine up without asking
// it again). Either way the engine's end lets the read go at once: the patience, long here,
// is for a read that may still come back, not for one given up after a stop.
TEST(ReadAheadOnASlowMount, StopEndsTheWaitAndTheEngineLetsGoAtOnce) {
  E2E_REQUIRE_SLOW_FS();
  constexpr auto kPatience = 20s;
  for (const bool takenAfterTheStop : {true, false}) {
    SCOPED_TRACE(takenAfterTheStop ? "the engine waits when the stop comes"
                                   : "the job gives the engine up after the stop");
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    plyfold::UringReadAheadOptions options;
    options.window = 4;
    options.stopDescriptor = wake[0];
    options.patience = kPatience;
    std::unique_ptr<plyfold::ReadAhead> engine;
    {
#if defined(__SANITIZE_ADDRESS__)
      // A read still out when the engine ends keeps its buffer: the engine leaves the buffers to
      // the kernel then, on purpose, and the leak check must not count them.
      __lsan::ScopedDisabler buffersLeftToTheKernel;
#endif
      engine = plyfold::makeUringReadAhead(options);
    }
    if (!engine) GTEST_SKIP() << "io_uring is not available here";

    e2e::TempDir dir;
    const std::string mountPoint = dir.path() + "/m";
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    e2e::SlowMount mount(mountPoint,
                         {{.path = "slow.c", .content = "S", .options = "read=forever"}});
    E2E_REQUIRE_MOUNTED(mount);
    const int directory = open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);

    engine->start(0, directory, "slow.c");
    EXPECT_FALSE(engine->fetched(0));  // which submits what was queued
    ASSERT_TRUE(mount.waitFor("read slow.c", 20s)) << mount.events();
    EXPECT_FALSE(engine->fetched(0));
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_EQ(write(wake[1], "s", 1), 1);  // the stop: as the signal handler does
    if (takenAfterTheStop) {
      EXPECT_EQ(engine->take(0).kind, plyfold::ReadAhead::Fetched::Kind::kStopped);
    }
    engine.reset();  // gives the read up; the file system never answers it
    // Only an upper bound, far below the patience: the stop takes milliseconds.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, kPatience / 4);
    close(directory);
    close(wake[0]);
    close(wake[1]);
  }
}

}  // namespace
