/*
 * Checks the terminal query against real descriptors and the environment lookup against a variable
 * it sets and removes. Standard output is redirected in an inner scope, so the descriptor is
 * closed after the redirect object is gone.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "render/color_profile.h"
#include "render/testing/stdout_redirect.h"

namespace tui {
namespace {

using test_support::StdoutRedirect;

TEST(GatherTerminalFactsTest, SeesWhetherStdoutIsATerminal) {
  const int devNull = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(devNull, 0);
  {
    StdoutRedirect redirect(devNull);
    EXPECT_FALSE(gatherTerminalFacts().stdoutIsTerminal);
  }
  ::close(devNull);

  // A pseudo-terminal supplies a terminal even when the tests run without one. Its other end can
  // be opened only after grantpt and unlockpt, and O_NOCTTY keeps it from becoming the controlling
  // terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  {
    StdoutRedirect redirect(terminal);
    const TerminalFacts facts = gatherTerminalFacts();
    EXPECT_TRUE(facts.stdoutIsTerminal);
    EXPECT_EQ(facts.system, TerminalFacts::System::Posix);
  }
  ::close(terminal);
  ::close(master);
}

TEST(ProcessEnvironmentTest, ReadsVariablesAndUnsetAsEmpty) {
  ::setenv("PLYFOLD_PROFILE_TEST_VAR", "value", 1);
  EXPECT_EQ(processEnvironment()("PLYFOLD_PROFILE_TEST_VAR"), "value");
  ::unsetenv("PLYFOLD_PROFILE_TEST_VAR");
  EXPECT_EQ(processEnvironment()("PLYFOLD_PROFILE_TEST_VAR"), "");
}

}  // namespace
}  // namespace tui
