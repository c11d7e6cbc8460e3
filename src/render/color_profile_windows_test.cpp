// The Windows facts behind the colour profile, read from the running system.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "render/color_profile.h"
#include "render/escape_processing.h"

namespace tui {
namespace {

TEST(ProcessEnvironmentTest, ReadsVariablesAndUnsetAsEmpty) {
  ASSERT_EQ(_putenv_s("PLYFOLD_PROFILE_TEST_VAR", "value"), 0);
  EXPECT_EQ(processEnvironment()("PLYFOLD_PROFILE_TEST_VAR"), "value");
  ASSERT_EQ(_putenv_s("PLYFOLD_PROFILE_TEST_VAR", ""), 0);  // removes it
  EXPECT_EQ(processEnvironment()("PLYFOLD_PROFILE_TEST_VAR"), "");
}

// Points the standard output handle somewhere else for the life of the object.
class StdoutHandle {
 public:
  explicit StdoutHandle(HANDLE handle) : saved_(GetStdHandle(STD_OUTPUT_HANDLE)) {
    SetStdHandle(STD_OUTPUT_HANDLE, handle);
  }
  ~StdoutHandle() { SetStdHandle(STD_OUTPUT_HANDLE, saved_); }

 private:
  HANDLE saved_;
};

TEST(GatherTerminalFactsTest, AFileIsNoConsoleAndTheVersionComesFromTheKernel) {
  HANDLE file = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    StdoutHandle redirect(file);
    const TerminalFacts facts = gatherTerminalFacts();
    EXPECT_EQ(facts.system, TerminalFacts::System::Windows);
    EXPECT_FALSE(facts.stdoutIsTerminal);
    // Every system this runs on is at least Windows 6 (Vista); the build is the low 16 bits.
    EXPECT_GE(facts.windowsMajorVersion, 6u);
    EXPECT_GT(facts.windowsBuildNumber, 0u);
    EXPECT_LE(facts.windowsBuildNumber, 0xFFFFu);
    // Not a console: nothing to switch, and nothing breaks.
    enableEscapeProcessing();
  }
  {
    StdoutHandle none(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(gatherTerminalFacts().stdoutIsTerminal);
    enableEscapeProcessing();
  }
  CloseHandle(file);
}

}  // namespace
}  // namespace tui
