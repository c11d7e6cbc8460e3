/*
 * Checks the shared styles and the two pre-rendered button strings under four colour profiles. The
 * profile is passed in, so neither the environment nor the terminal can change the result.
 */
#include "form/styles.h"

#include <gtest/gtest.h>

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
    // The styles keep their palette numbers under every profile; the renderer converts them while
    // drawing, so 205 comes out as code 95 in Ansi16.
    EXPECT_EQ(s.focusedStyle, tui::Style().foreground(205));
    EXPECT_EQ(s.blurredStyle, tui::Style().foreground(240));
    EXPECT_EQ(s.helpStyle, tui::Style().foreground(241));
    EXPECT_EQ(s.noStyle, tui::Style());
  }
}

}  // namespace
}  // namespace plyfold
