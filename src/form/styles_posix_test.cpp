#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "form/styles.h"
#include "render/testing/stdout_redirect.h"

namespace plyfold {
namespace {

// The run's own styles read the real environment and standard output, which
// the test points at /dev/null so the result does not depend on where it runs.
class ProcessSharedStylesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE"}) ::unsetenv(name);
    ASSERT_GE(devNull_, 0);
    redirect_.emplace(devNull_);
  }
  void TearDown() override {
    redirect_.reset();
    ::close(devNull_);
  }

 private:
  int devNull_ = ::open("/dev/null", O_WRONLY);
  std::optional<tui::test_support::StdoutRedirect> redirect_;
};

TEST_F(ProcessSharedStylesTest, RedirectedOutputHasNoColour) {
  EXPECT_EQ(makeSharedStyles().renderer.profile(), tui::ColorProfile::NoColor);
}

TEST_F(ProcessSharedStylesTest, ForcedColourOnRedirectedOutputIsSixteenColours) {
  ::setenv("CLICOLOR_FORCE", "1", 1);
  const SharedStyles s = makeSharedStyles();
  EXPECT_EQ(s.focusedButton, "\x1b[95m[ Submit ]\x1b[0m");
  EXPECT_EQ(s.blurredButton, "[ \x1b[90mSubmit\x1b[0m ]");
}

TEST_F(ProcessSharedStylesTest, NoColorBeatsForcedColour) {
  ::setenv("CLICOLOR_FORCE", "1", 1);
  ::setenv("NO_COLOR", "1", 1);
  const SharedStyles s = makeSharedStyles();
  EXPECT_EQ(s.renderer.profile(), tui::ColorProfile::NoColor);
  EXPECT_EQ(s.focusedButton, "[ Submit ]");
}

}  // namespace
}  // namespace plyfold
