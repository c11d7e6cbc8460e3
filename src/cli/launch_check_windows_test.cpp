// The launch check as a test program sees it: started by a test runner, not by the Windows
// shell. The refusal itself (the notice, the wait and the status) is run end to end by
// tests/windows/e2e.sh, with a parent process named explorer.exe.

#include <gtest/gtest.h>

#include <sstream>

#include "cli/launch_check.h"

namespace plyfold {
namespace {

TEST(LaunchCheckTest, AProgramStartedByAnythingButTheShellGoesOnAtOnce) {
  EXPECT_FALSE(startedByWindowsShell());
  std::ostringstream err;
  EXPECT_FALSE(refuseWindowsShellLaunch(err));
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace plyfold
