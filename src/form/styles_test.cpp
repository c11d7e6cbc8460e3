#include "form/styles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace plyfold {
namespace {

TEST(SharedStylesTest, StylesAndButtonsPerProfile) {
  struct Case {
    tui::ColorProfile profile;
    std::string focusedButton;
    std::string blurredButton;
  };
  const Case cases[] = {
      {tui::ColorProfile::TrueColor, "\x1b[38;5;205m[ Submit ]\x1b[0m",
       "[ \x1b[38;5;240mSubmit\x1b[0m ]"},
      {tui::ColorProfile::Ansi256, "\x1b[38;5;205m[ Submit ]\x1b[0m",
       "[ \x1b[38;5;240mSubmit\x1b[0m ]"},
      {tui::ColorProfile::Ansi16, "\x1b[95m[ Submit ]\x1b[0m", "[ \x1b[90mSubmit\x1b[0m ]"},
      {tui::ColorProfile::NoColor, "[ Submit ]", "[ Submit ]"},
  };
  for (const Case& c : cases) {
    const SharedStyles s = makeSharedStyles(c.profile);
    EXPECT_EQ(s.renderer.profile(), c.profile);
    EXPECT_EQ(s.focusedButton, c.focusedButton);
    EXPECT_EQ(s.blurredButton, c.blurredButton);
    EXPECT_EQ(s.focusedStyle, tui::Style().foreground(205));
    EXPECT_EQ(s.blurredStyle, tui::Style().foreground(240));
    EXPECT_EQ(s.helpStyle, tui::Style().foreground(241));
    EXPECT_EQ(s.noStyle, tui::Style());
  }
}

// The run's own styles read the real environment and standard output, which
// the test points at /dev/null so the result does not depend on where it runs.
class ProcessSharedStylesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE"}) ::unsetenv(name);
    devNull_ = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(devNull_, 0);
    savedStdout_ = ::dup(STDOUT_FILENO);
    ::dup2(devNull_, STDOUT_FILENO);
  }
  void TearDown() override {
    ::dup2(savedStdout_, STDOUT_FILENO);
    ::close(savedStdout_);
    ::close(devNull_);
  }

 private:
  int devNull_ = -1;
  int savedStdout_ = -1;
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
