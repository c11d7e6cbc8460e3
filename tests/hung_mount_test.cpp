// The built program over a mount that has stopped answering, as a network file system does when
// its server is gone, served by slow_fs (tests/support/slow_fs.cpp). A stop must end the job at
// once where the kernel lets a waiting process go (a read through the page cache), and as soon
// as the wait ends where the kernel sees it out (a listing, a lookup, a direct read); either
// way the output holds the sections finished before, and ends at a section boundary.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "concat/testing/section.h"
#include "support/background_program.h"
#include "support/run_program.h"
#include "support/slow_mount.h"

namespace {

using namespace std::chrono_literals;

using e2e::BackgroundProgram;
using e2e::secondsBetween;
using e2e::SlowEntry;
using e2e::SlowMount;
using e2e::TempDir;

using plyfold::section;

// How long the program may take to reach the slow request, and to end at all: bounds that
// only turn a hang into a failure.
constexpr auto kReachLimit = 20s;
constexpr auto kHangLimit = 60s;
// How soon after its signal, or after the wait the kernel saw out, the program must have
// ended: it should take well under half a second, this leaves room for a loaded machine.
constexpr auto kPromptly = 2s;
// The stop lands this long after the program was seen waiting, when it is surely inside the wait.
constexpr auto kIntoTheWait = 300ms;

const std::vector<std::string> kArgs = {"-d", "t", "-e", ".c", "-o", "out.txt"};

std::string signalName(int number) { return std::string("SIG") + sigabbrev_np(number); }

// t/a.c on the local disk, and the directory t/m to mount the slow tree on.
std::string localTreeWithMountPoint(const TempDir& dir) {
  dir.write("t/a.c", "A\n");
  std::string mountPoint = dir.path() + "/t/m";
  mkdir(mountPoint.c_str(), 0755);
  return mountPoint;
}

// Sends the signal once the program has been waiting on `event` for a moment: when it was sent,
// or nothing when the program never got there.
std::optional<BackgroundProgram::Clock::time_point> stopWhileWaiting(SlowMount& mount,
                                                                     const std::string& event,
                                                                     BackgroundProgram& program,
                                                                     int signal) {
  const auto waiting = mount.waitFor(event, kReachLimit);
  if (!waiting) return std::nullopt;
  std::this_thread::sleep_until(*waiting + kIntoTheWait);
  const auto sent = BackgroundProgram::Clock::now();
  if (!program.signal(signal)) return std::nullopt;
  return sent;
}

// Why stopWhileWaiting gave nothing.
std::string neverWaited(const std::string& event, SlowMount& mount, BackgroundProgram& program) {
  program.waitForEnd(0ms);
  return "the program never waited on " + event + " (" +
         (program.ended() ? "ended with " + std::to_string(program.status()) + ": " + program.out()
                          : std::string("still running")) +
         "); the file system saw:\n" + mount.events();
}

// A stop while the program waits for a read of a file through the page cache, which the kernel
// gives up for a dying process: the process ends by the signal at once, not when the read
// comes back 30 s later, and the file output holds the sections of the files before the slow
// one, in walk order. A second signal half a second after the first must end it at once too
// (the first normally has by then; a stop while the output's reader has stopped reading is
// Signals.OutputWhoseReaderStoppedReadingEndsAtOnce).
struct ReadStop {
  int signal;
  bool twice = false;
};

void PrintTo(const ReadStop& stop, std::ostream* out) {
  *out << signalName(stop.signal) << (stop.twice ? " twice" : "");
}

class StopDuringSlowRead : public testing::TestWithParam<ReadStop> {};

TEST_P(StopDuringSlowRead, EndsAtOnceWithTheSectionsBefore) {
  E2E_REQUIRE_SLOW_FS();
  const ReadStop stop = GetParam();
  TempDir dir;
  SlowMount mount(localTreeWithMountPoint(dir),
                  {{.path = "b.c", .content = "B\n"},
                   {.path = "slow.c", .content = "S\n", .options = "read=30"},
                   {.path = "z.c", .content = "Z\n"}});
  E2E_REQUIRE_MOUNTED(mount);
  BackgroundProgram program(kArgs, {.cwd = dir.path()});
  const auto first = stopWhileWaiting(mount, "read slow.c", program, stop.signal);
  ASSERT_TRUE(first) << neverWaited("read slow.c", mount, program);
  auto sent = *first;
  if (stop.twice && !program.waitForEnd(500ms)) {
    sent = BackgroundProgram::Clock::now();
    EXPECT_TRUE(program.signal(stop.signal));
  }
  ASSERT_TRUE(program.waitForEnd(kHangLimit)) << "still running a minute after the signal";
  EXPECT_EQ(program.status(), 128 + stop.signal);
  EXPECT_LE(program.endedAt() - sent, kPromptly)
      << "ended " << secondsBetween(sent, program.endedAt()) << " s after the signal";
  EXPECT_EQ(dir.read("out.txt"), section("t/a.c", "A\n") + section("t/m/b.c", "B\n"));
  EXPECT_EQ(program.out(), "");
  EXPECT_EQ(program.err(), "");
}

INSTANTIATE_TEST_SUITE_P(HungMount, StopDuringSlowRead,
                         testing::Values(ReadStop{.signal = SIGINT}, ReadStop{.signal = SIGTERM},
                                         ReadStop{.signal = SIGHUP},
                                         ReadStop{.signal = SIGINT, .twice = true}),
                         [](const testing::TestParamInfo<ReadStop>& instance) {
                           return signalName(instance.param.signal) +
                                  (instance.param.twice ? "Twice" : "");
                         });

// A stop or SIGKILL while the walk waits for a directory of the slow mount that comes after
// matching files in walk order: the kernel sees a listing or a lookup out whatever the signal,
// so the process ends only when the file system answers, and at once then. The files before the
// directory are finished sections by the time the walk waits: they are in the output, after a
// SIGKILL too. Local files t/a.c, t/b.c and t/z.c lie around the mount t/m.
struct SlowDirectory {
  const char* name;
  std::vector<SlowEntry> mounted;
  const char* event;   // the request that waits
  std::string before;  // the sections of the files before the directory
};

const SlowDirectory kSlowDirectories[] = {
    {.name = "ListingOfTheMountsRoot",
     .mounted = {{.kind = SlowEntry::Kind::kDirectory, .path = ".", .options = "list=3"},
                 {.path = "c.c", .content = "C\n"}},
     .event = "list .",
     .before = section("t/a.c", "A\n") + section("t/b.c", "B\n")},
    {.name = "LookupOfADirectory",
     .mounted = {{.path = "c.c", .content = "C\n"},
                 {.kind = SlowEntry::Kind::kDirectory, .path = "sub", .options = "lookup=3"},
                 {.path = "sub/d.c", .content = "D\n"},
                 {.path = "y.c", .content = "Y\n"}},
     .event = "lookup sub",
     .before = section("t/a.c", "A\n") + section("t/b.c", "B\n") + section("t/m/c.c", "C\n")},
    {.name = "ListingOfADirectory",
     .mounted = {{.path = "c.c", .content = "C\n"},
                 {.kind = SlowEntry::Kind::kDirectory, .path = "sub", .options = "list=3"},
                 {.path = "sub/d.c", .content = "D\n"},
                 {.path = "y.c", .content = "Y\n"}},
     .event = "list sub",
     .before = section("t/a.c", "A\n") + section("t/b.c", "B\n") + section("t/m/c.c", "C\n")},
};

void PrintTo(const SlowDirectory* slow, std::ostream* out) { *out << slow->name; }

class SignalDuringSlowDirectory
    : public testing::TestWithParam<std::tuple<const SlowDirectory*, int>> {};

TEST_P(SignalDuringSlowDirectory, KeepsTheSectionsBefore) {
  E2E_REQUIRE_SLOW_FS();
  const auto [slow, signal] = GetParam();
  TempDir dir;
  dir.write("t/b.c", "B\n");
  dir.write("t/z.c", "Z\n");
  SlowMount mount(localTreeWithMountPoint(dir), slow->mounted);
  E2E_REQUIRE_MOUNTED(mount);
  BackgroundProgram program(kArgs, {.cwd = dir.path()});
  ASSERT_TRUE(stopWhileWaiting(mount, slow->event, program, signal))
      << neverWaited(slow->event, mount, program);
  const auto answered = mount.waitFor(std::string("answered ") + slow->event, kHangLimit);
  ASSERT_TRUE(answered) << mount.events();
  ASSERT_TRUE(program.waitForEnd(kHangLimit)) << "still running a minute after the answer";
  EXPECT_EQ(program.status(), 128 + signal);
  EXPECT_LE(program.endedAt() - *answered, kPromptly)
      << "ended " << secondsBetween(*answered, program.endedAt()) << " s after the answer";
  EXPECT_EQ(dir.read("out.txt"), slow->before);
  EXPECT_EQ(program.out(), "");
  EXPECT_EQ(program.err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    HungMount, SignalDuringSlowDirectory,
    testing::Combine(testing::ValuesIn([] {
                       std::vector<const SlowDirectory*> all;
                       for (const SlowDirectory& slow : kSlowDirectories) all.push_back(&slow);
                       return all;
                     }()),
                     testing::Values(SIGINT, SIGKILL)),
    [](const testing::TestParamInfo<std::tuple<const SlowDirectory*, int>>& instance) {
      return std::string(std::get<0>(instance.param)->name) +
             signalName(std::get<1>(instance.param));
    });

// A file served without the page cache: its read is one request that the kernel sees out even
// for a dying process. A stop meanwhile ends the job as soon as the read comes back, without
// reading on, and the output ends at a section boundary: the files before, and at most the
// slow one's section, never one after it.
TEST(HungMount, StopDuringADirectReadEndsWhenTheReadReturns) {
  E2E_REQUIRE_SLOW_FS();
  TempDir dir;
  SlowMount mount(localTreeWithMountPoint(dir),
                  {{.path = "b.c", .content = "B\n"},
                   {.path = "slow.c", .content = "S\n", .options = "read=4 direct_io"},
                   {.path = "z.c", .content = "Z\n"}});
  E2E_REQUIRE_MOUNTED(mount);
  BackgroundProgram program(kArgs, {.cwd = dir.path()});
  ASSERT_TRUE(stopWhileWaiting(mount, "read slow.c", program, SIGINT))
      << neverWaited("read slow.c", mount, program);
  const auto answered = mount.waitFor("answered read slow.c", kHangLimit);
  ASSERT_TRUE(answered) << mount.events();
  ASSERT_TRUE(program.waitForEnd(kHangLimit)) << "still running a minute after the read";
  EXPECT_EQ(program.status(), 128 + SIGINT);
  EXPECT_LE(program.endedAt() - *answered, kPromptly)
      << "ended " << secondsBetween(*answered, program.endedAt()) << " s after the read returned";
  const std::string before = section("t/a.c", "A\n") + section("t/m/b.c", "B\n");
  const std::string output = dir.read("out.txt");
  EXPECT_TRUE(output == before || output == before + section("t/m/slow.c", "S\n")) << output;
  EXPECT_EQ(program.out(), "");
  EXPECT_EQ(program.err(), "");
}

}  // namespace
