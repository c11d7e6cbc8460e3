// The built program writing its output through another mount of the directory it walks: an
// overlay whose upper layer is walked (-d upper) while the output is made through the merged
// view (-o merged/all.c). The output's file then lies in the walked tree under another device
// number than the one its descriptor shows, so the walk meets it as if it were some other
// file. Its section must hold no more than the output held when the walk reached it, else the
// job copies its own growing output into itself until the disk (here a size limit) is full.
// Needs root for the mount, as in CI.

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "concat/testing/section.h"
#include "support/background_program.h"
#include "support/run_program.h"

namespace {

using namespace std::chrono_literals;

using e2e::BackgroundProgram;
using e2e::TempDir;

using plyfold::section;

// An overlay of lower/ and upper/ (with work/) on merged/ below the test's directory; state()
// says why there is none.
class OverlayMount {
 public:
  explicit OverlayMount(const TempDir& dir) : merged_(dir.path() + "/merged") {
    if (geteuid() != 0) {
      problem_ = "not root: no overlay can be mounted";
      return;
    }
    for (const char* layer : {"/lower", "/upper", "/work", "/merged"}) {
      mkdir((dir.path() + layer).c_str(), 0755);
    }
    const std::string options = "lowerdir=" + dir.path() + "/lower,upperdir=" + dir.path() +
                                "/upper,workdir=" + dir.path() + "/work";
    if (mount("overlay", merged_.c_str(), "overlay", 0, options.c_str()) != 0) {
      problem_ = std::string("mounting an overlay was refused: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~OverlayMount() {
    if (mounted_ && umount2(merged_.c_str(), 0) != 0) umount2(merged_.c_str(), MNT_DETACH);
  }
  OverlayMount(const OverlayMount&) = delete;
  OverlayMount& operator=(const OverlayMount&) = delete;

  const std::string& problem() const { return problem_; }

 private:
  std::string merged_;
  bool mounted_ = false;
  std::string problem_;
};

// The compaction of -r for text of ASCII characters without tabs: each run of blanks and line
// feeds becomes one blank, and the ends lose theirs.
std::string compactedAscii(std::string_view text) {
  std::string folded;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && (folded.empty() || folded.back() == ' ')) continue;
    folded.push_back(blank ? ' ' : c);
  }
  if (!folded.empty() && folded.back() == ' ') folded.pop_back();
  return folded;
}

std::string linesOf(char letter, size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; ++i)
    text += std::string(69, letter) + " " + std::to_string(i) + "\n";
  return text;
}

// upper/a.c, then the output upper/all.c, then upper/z.c, in walk order. a.c is large enough
// (above 32 KiB) that the job copies it in the kernel, straight into the output file, or small
// enough to come in the first, unexamined read; -r compacts each file as it is read. Whatever
// the job reads of its own output, its section holds a prefix of the output no longer than
// what comes before that section, and the job ends well before the size limit.
struct OverlayCase {
  const char* name;
  std::string first;  // upper/a.c
  bool compact = false;
};

void PrintTo(const OverlayCase& overlayCase, std::ostream* out) { *out << overlayCase.name; }

class OutputThroughTheMergedView : public testing::TestWithParam<OverlayCase> {};

TEST_P(OutputThroughTheMergedView, IsNotReadPastWhatItHeldWhenReached) {
  const OverlayCase& c = GetParam();
  const std::string last = linesOf('z', 15);  // upper/z.c
  TempDir dir;
  OverlayMount overlay(dir);
  if (!overlay.problem().empty()) GTEST_SKIP() << overlay.problem();
  dir.write("upper/a.c", c.first);
  dir.write("upper/z.c", last);

  std::vector<std::string> args = {"-d", "upper", "-e", ".c", "-o", "merged/all.c"};
  if (c.compact) args.push_back("-r");
  // A job that feeds on its own output dies of SIGXFSZ at 20,000 blocks of 1 KiB.
  BackgroundProgram program(args, {.cwd = dir.path(), .fileSizeLimit = uint64_t{20000} << 10});
  ASSERT_TRUE(program.waitForEnd(60s)) << "still running after a minute";
  EXPECT_EQ(program.status(), 0);
  EXPECT_EQ(program.out(), "File concatenation completed successfully!\n");
  EXPECT_EQ(program.err(), "");

  const std::string output = dir.read("upper/all.c");
  EXPECT_LT(output.size(), 2 * (c.first.size() + last.size()));
  const auto content = [&](const std::string& text) {
    return c.compact ? compactedAscii(text) : text;
  };
  const std::string before = section("upper/a.c", content(c.first));
  const std::string header = "# upper/all.c\n---\n";
  const std::string after = "\n\n" + section("upper/z.c", content(last));
  ASSERT_GE(output.size(), before.size() + header.size() + after.size()) << output;
  ASSERT_TRUE(output.compare(0, before.size() + header.size(), before + header) == 0 &&
              output.compare(output.size() - after.size(), after.size(), after) == 0)
      << "not a.c's section, the output's own, then z.c's: " << output.size() << " bytes";
  const std::string own = output.substr(
      before.size() + header.size(), output.size() - before.size() - header.size() - after.size());
  // What the output held on the disk when the walk reached it: a prefix of the section before.
  EXPECT_TRUE(own.size() <= before.size() && content(before).compare(0, own.size(), own) == 0)
      << "the output's own section holds " << own.size() << " bytes, not a prefix of the "
      << before.size() << " bytes before it";
}

INSTANTIATE_TEST_SUITE_P(Overlay, OutputThroughTheMergedView,
                         testing::Values(OverlayCase{.name = "LargeFileBeforeCopiedInTheKernel",
                                                     .first = linesOf('a', 1000)},
                                         OverlayCase{.name = "SmallFileBeforeReadBlind",
                                                     .first = "A\n"},
                                         OverlayCase{.name = "LargeFileBeforeCompacted",
                                                     .first = linesOf('a', 1000),
                                                     .compact = true}),
                         [](const testing::TestParamInfo<OverlayCase>& instance) {
                           return std::string(instance.param.name);
                         });

}  // namespace
