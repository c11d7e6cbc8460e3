/*
 * Runs the clipboard read against real child processes: the fixture writes shell scripts into a
 * fresh temporary directory and hands them to readClipboardWithTools as the tools to look for. The
 * scripts' output, exit status or hanging then decides the PasteMsg that is checked. One test
 * sends that read through a text field's paste, and the last checks the choice of tools from a map
 * standing in for the environment, with no process started.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "runtime/clipboard.h"
#include "runtime/textfield.h"

namespace tui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A directory of fake clipboard tools: small shell scripts that print a text,
// fail, or hang, put on a PATH of their own.
class FakeTools : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern must be a mutable string, and
    // dir_ is taken from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "plyfold-clip-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void addTool(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / name;
    // The temporary stream is closed at the end of this statement; a script still open for writing
    // could not be executed.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }

  ClipboardToolOptions options(std::vector<ClipboardTool> tools) const {
    ClipboardToolOptions result;
    result.tools = std::move(tools);
    // A missing directory and an empty entry come first, so a lookup must get past both. The
    // scripts still find cat and sleep, because the child inherits the real environment, not this
    // path.
    result.searchPath = "/nonexistent-dir::" + dir_.string();
    result.timeLimit = 600s;  // never reached here; the limit is tested on a clock of its own
    return result;
  }

  fs::path dir_;
};

TEST_F(FakeTools, PrintsTheToolsStandardOutputOnly) {
  addTool("paste-tool", "printf 'h\\303\\251llo\\nworld'; echo noise >&2");
  PasteMsg msg = readClipboardWithTools(options({{"paste-tool", {}}}));
  EXPECT_FALSE(msg.error);
  EXPECT_EQ(msg.text, "héllo\nworld");
}

TEST_F(FakeTools, RunsTheFirstToolFoundWithItsArgumentsAndNoShell) {
  // printf repeats its format for each argument, so the bars show where one ends: a shell in
  // between would have split "two words" and expanded $HOME and *.
  addTool("second", R"(printf '%s|' "$@")");
  addTool("third", "printf third");
  PasteMsg msg = readClipboardWithTools(
      options({{"first-missing", {}}, {"second", {"two words", "$HOME", "*"}}, {"third", {}}}));
  EXPECT_FALSE(msg.error);
  EXPECT_EQ(msg.text, "two words|$HOME|*|");
}

TEST_F(FakeTools, StandardInputIsEmptySoAToolReadingItDoesNotWait) {
  addTool("reads-stdin", "cat; printf done");
  PasteMsg msg = readClipboardWithTools(options({{"reads-stdin", {}}}));
  EXPECT_FALSE(msg.error);
  EXPECT_EQ(msg.text, "done");
}

TEST_F(FakeTools, NonZeroExitOrMissingToolIsAFailure) {
  // The text printed before the failing exit must not reach the paste.
  addTool("fails", "printf partial; exit 3");
  PasteMsg failed = readClipboardWithTools(options({{"fails", {}}}));
  ASSERT_TRUE(failed.error);
  EXPECT_NE(failed.error->find("status 3"), std::string::npos) << *failed.error;
  EXPECT_EQ(failed.text, "");

  PasteMsg missing = readClipboardWithTools(options({{"no-such-tool", {}}}));
  EXPECT_TRUE(missing.error);
  PasteMsg none = readClipboardWithTools(options({}));
  EXPECT_TRUE(none.error);
}

// The limit is counted on the options' clock: here it reads 0, then 1999 ms, then
// 2000 ms and later, so the read must give up at the reading of 2000 ms, not
// before and not after, however long the real waits between readings take.
TEST_F(FakeTools, HangingToolIsKilledWhenTwoSecondsHavePassed) {
  addTool("hangs", "printf early; sleep 600");
  ClipboardToolOptions hang = options({{"hangs", {}}});
  // Puts back the default limit of 2000 ms in place of the fixture's 600 s.
  hang.timeLimit = ClipboardToolOptions{}.timeLimit;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::chrono::milliseconds> script = {0ms, 1999ms, 2000ms, 2001ms, 600s};
  auto readings = std::make_shared<std::vector<std::chrono::milliseconds>>();
  // The options hold a copy of this lambda, so the readings are shared through a pointer for the
  // test to see them. The first reading, 0 ms, sets the deadline; 1999 ms leaves one millisecond
  // to poll; 2000 ms ends the read.
  hang.now = [start, script, readings] {
    readings->push_back(script[std::min(readings->size(), script.size() - 1)]);
    return start + readings->back();
  };
  PasteMsg msg = readClipboardWithTools(hang);
  EXPECT_EQ(msg.error, "hangs did not answer in time");
  EXPECT_EQ(msg.text, "");
  ASSERT_FALSE(readings->empty());
  EXPECT_EQ(readings->back(), 2000ms);
}

TEST_F(FakeTools, OutputBeyondTheCapIsDroppedAtACharacterBoundary) {
  // 3000 two-byte characters: 6000 bytes, cut at an odd cap.
  addTool("big", "i=0; while [ $i -lt 3000 ]; do printf '\\303\\251'; i=$((i+1)); done");
  ClipboardToolOptions capped = options({{"big", {}}});
  // The read keeps 1002 bytes; byte 1001 is the second half of a character begun at 1000, so the
  // cut moves back to 1000.
  capped.maxBytes = 1001;
  PasteMsg msg = readClipboardWithTools(capped);
  EXPECT_FALSE(msg.error);
  EXPECT_EQ(msg.text.size(), 1000u);
  EXPECT_EQ(msg.text.substr(998), "é");
}

TEST_F(FakeTools, FieldPastesTheToolsTextThroughCtrlV) {
  // The expected value has one space for the tab and one each for the carriage return and the
  // newline.
  addTool("paste-tool", "printf 'a\\tb\\r\\nc'");
  TextField field;
  field.charLimit = 256;
  field.clipboard = [opts = options({{"paste-tool", {}}})] { return readClipboardWithTools(opts); };
  field.focus();
  auto [afterKey, pasteCmd] = field.update(KeyMsg::namedKey("ctrl+v"));
  ASSERT_TRUE(pasteCmd);
  // The tool runs inside pasteCmd(), here on the test's own thread, and its message goes to the
  // field that the key press returned.
  auto [afterPaste, cmd] = afterKey.update(pasteCmd());
  EXPECT_EQ(afterPaste.value(), "a b  c");
}

TEST(ClipboardTools, ChosenByTheSessionsDisplayVariables) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{}, {}},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, {"wl-paste"}},
      {{{"DISPLAY", ":0"}}, {"xclip", "xsel"}},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, {"wl-paste", "xclip", "xsel"}},
      {{{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}}, {}},
  };
  for (const Case& c : cases) {
    auto tools = clipboardToolsFor([&c](const char* name) -> const char* {
      auto found = c.env.find(name);
      // The pointer stays valid during the call because the string belongs to the case's own map.
      return found == c.env.end() ? nullptr : found->second.c_str();
    });
    std::vector<std::string> names;
    for (const auto& tool : tools) names.push_back(tool.program);
    std::vector<std::string> want = c.want;
#if defined(__APPLE__)
    // pbpaste depends on no variable, so even the cases without a display expect it, in last
    // place.
    want.push_back("pbpaste");
#endif
    EXPECT_EQ(names, want);
  }
}

}  // namespace
}  // namespace tui
