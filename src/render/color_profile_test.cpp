/*
 * Runs chooseColorProfile over tables of made-up environments and terminal facts, so the Windows
 * rules are tested on every system. Each row goes through lookupIn, which stands in for the
 * process environment, and its result is compared with the expected profile. One table covers the
 * overriding variables, one the POSIX terminals and one the Windows consoles, with rows on both
 * sides of the limits.
 */
#include "render/color_profile.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tui {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;
using System = TerminalFacts::System;

// The lookup captures the map by reference, so the map has to outlive it. Here the maps sit in the
// tables, which last for the whole test.
EnvLookup lookupIn(const Env& env) {
  return [&env](std::string_view name) {
    // The map's std::less<> comparator lets find take a string_view without building a string.
    const auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
}

// The initialisers follow the member order of TerminalFacts: system, terminal flag, major version,
// build number.
TerminalFacts posix(bool terminal) { return {System::Posix, terminal, 0, 0}; }
TerminalFacts windows(bool console, std::uint32_t major, std::uint32_t build) {
  return {System::Windows, console, major, build};
}

// One table row. The name is printed when the row fails, since all rows of a table share one
// assertion line.
struct Case {
  const char* name;
  Env env;
  TerminalFacts facts;
  ColorProfile expected;
};

constexpr auto True = ColorProfile::TrueColor;
constexpr auto A256 = ColorProfile::Ansi256;
constexpr auto A16 = ColorProfile::Ansi16;
constexpr auto None = ColorProfile::NoColor;

// A terminal that gives 256 colours by itself, so a row that expects anything else shows the
// effect of its other settings.
const Env k256{{"TERM", "xterm-256color"}};

// Covers precedence: NO_COLOR beats forcing, and forcing beats CLICOLOR=0. Forcing then returns
// the terminal's own profile, and 16 colours only where that profile is no colour, as under CI or
// with redirected output.
TEST(ChooseColorProfileTest, EnvironmentRules) {
  const Case cases[] = {
      {"plain 256-colour terminal", k256, posix(true), A256},
      {"NO_COLOR", {{"NO_COLOR", "1"}, {"TERM", "xterm-256color"}}, posix(true), None},
      {"NO_COLOR beats CLICOLOR_FORCE",
       {{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}, {"TERM", "xterm-256color"}},
       posix(true),
       None},
      {"empty NO_COLOR counts as unset",
       {{"NO_COLOR", ""}, {"TERM", "xterm-256color"}},
       posix(true),
       A256},
      {"CLICOLOR=0", {{"CLICOLOR", "0"}, {"TERM", "xterm-256color"}}, posix(true), None},
      {"CLICOLOR=0, CLICOLOR_FORCE=0",
       {{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "0"}, {"TERM", "xterm-256color"}},
       posix(true),
       None},
      {"CLICOLOR=0, CLICOLOR_FORCE=1 takes the terminal's profile",
       {{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "1"}, {"TERM", "xterm-256color"}},
       posix(true),
       A256},
      {"CLICOLOR must be exactly 0",
       {{"CLICOLOR", "00"}, {"TERM", "xterm-256color"}},
       posix(true),
       A256},
      {"CLICOLOR=1 changes nothing",
       {{"CLICOLOR", "1"}, {"TERM", "xterm-256color"}},
       posix(true),
       A256},
      {"CI", {{"CI", "true"}, {"TERM", "xterm-256color"}}, posix(true), None},
      {"CI with CLICOLOR_FORCE",
       {{"CI", "1"}, {"CLICOLOR_FORCE", "1"}, {"TERM", "xterm-256color"}},
       posix(true),
       A16},
      {"not a terminal", k256, posix(false), None},
      {"not a terminal, CLICOLOR_FORCE=1", {{"CLICOLOR_FORCE", "1"}}, posix(false), A16},
      {"not a terminal, CLICOLOR_FORCE=0", {{"CLICOLOR_FORCE", "0"}}, posix(false), None},
      {"not a terminal, CLICOLOR=0 and CLICOLOR_FORCE=1",
       {{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "1"}},
       posix(false),
       A16},
      {"CLICOLOR_FORCE does not lower a richer profile",
       {{"CLICOLOR_FORCE", "1"}, {"COLORTERM", "truecolor"}},
       posix(true),
       True},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseColorProfile(lookupIn(c.env), c.facts), c.expected) << c.name;
  }
}

// The order of the checks matters where two variables disagree: "dumb" wins over COLORTERM, and
// COLORTERM wins over a TERM with 256color, but only with one of its two known values.
TEST(ChooseColorProfileTest, PosixTerminals) {
  const Case cases[] = {
      {"dumb", {{"TERM", "dumb"}}, posix(true), None},
      {"dumb forced", {{"TERM", "dumb"}, {"CLICOLOR_FORCE", "yes"}}, posix(true), A16},
      {"dumb wins over COLORTERM",
       {{"TERM", "dumb"}, {"COLORTERM", "truecolor"}},
       posix(true),
       None},
      {"COLORTERM truecolor", {{"TERM", "xterm"}, {"COLORTERM", "truecolor"}}, posix(true), True},
      {"COLORTERM 24bit", {{"TERM", "xterm-256color"}, {"COLORTERM", "24bit"}}, posix(true), True},
      {"other COLORTERM", {{"TERM", "xterm-256color"}, {"COLORTERM", "yes"}}, posix(true), A256},
      {"screen-256color", {{"TERM", "screen-256color"}}, posix(true), A256},
      {"xterm", {{"TERM", "xterm"}}, posix(true), A16},
      {"no TERM", {}, posix(true), A16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseColorProfile(lookupIn(c.env), c.facts), c.expected) << c.name;
  }
}

TEST(ChooseColorProfileTest, WindowsConsoles) {
  // ANSICON alone, without a version, to reach the 16-colour fallback.
  const Env ansicon = {{"ANSICON", "80x25"}};
  // Sets ANSICON as well, because ANSICON_VER is not read while ANSICON is empty.
  const auto ansiconVer = [](const char* ver) {
    return Env{{"ANSICON", "1"}, {"ANSICON_VER", ver}};
  };
  // Builds 10585 and 10586, and 14930 and 14931, stand on either side of the two limits.
  // 0x00010000 | 100 is 65636, which would pass for a new build unmasked; its low 16 bits are 100,
  // so it gives no colour. The rows with major version 6 get past the build check and reach the
  // ANSICON rules. The twenty-digit version does not fit 64 bits, so it fails to parse and gives
  // 16 colours.
  const Case cases[] = {
      {"ConEmuANSI on an old system", {{"ConEmuANSI", "ON"}}, windows(true, 6, 7601), True},
      {"ConEmuANSI must be exactly ON", {{"ConEmuANSI", "on"}}, windows(true, 6, 7601), None},
      {"ConEmuANSI but not a console", {{"ConEmuANSI", "ON"}}, windows(false, 10, 19045), None},
      {"ConEmuANSI but CI", {{"ConEmuANSI", "ON"}, {"CI", "1"}}, windows(true, 10, 19045), None},
      {"Windows 10 build 10585", {}, windows(true, 10, 10585), None},
      {"Windows 10 build 10586", {}, windows(true, 10, 10586), A256},
      {"Windows 10 build 14393", {}, windows(true, 10, 14393), A256},
      {"Windows 10 build 14930", {}, windows(true, 10, 14930), A256},
      {"Windows 10 build 14931", {}, windows(true, 10, 14931), True},
      {"Windows 11 build 22631", {}, windows(true, 10, 22631), True},
      {"major version below 10", {}, windows(true, 6, 14393), None},
      {"only the low 16 bits of the build count",
       {},
       windows(true, 10, 0xF0000000u | 14393u),
       A256},
      {"high bits do not make an old build new", {}, windows(true, 10, 0x00010000u | 100u), None},
      {"old system forced", {{"CLICOLOR_FORCE", "1"}}, windows(true, 6, 7601), A16},
      {"no console forced", {{"CLICOLOR_FORCE", "1"}}, windows(false, 10, 19045), A16},
      {"new build wins over ANSICON", ansiconVer("100"), windows(true, 10, 19045), True},
      {"ANSICON without ANSICON_VER", ansicon, windows(true, 6, 7601), A16},
      {"ANSICON_VER 180", ansiconVer("180"), windows(true, 6, 7601), A16},
      {"ANSICON_VER 181", ansiconVer("181"), windows(true, 6, 7601), A256},
      {"ANSICON_VER +200", ansiconVer("+200"), windows(true, 6, 7601), A256},
      {"ANSICON_VER -5", ansiconVer("-5"), windows(true, 6, 7601), A16},
      {"ANSICON_VER not a number", ansiconVer("1.8"), windows(true, 6, 7601), A16},
      {"ANSICON_VER with a blank", ansiconVer(" 200"), windows(true, 6, 7601), A16},
      {"ANSICON_VER trailing text", ansiconVer("200x"), windows(true, 6, 7601), A16},
      {"ANSICON_VER out of range", ansiconVer("99999999999999999999"), windows(true, 6, 7601), A16},
      {"ANSICON empty", {{"ANSICON", ""}, {"ANSICON_VER", "200"}}, windows(true, 6, 7601), None},
      {"TERM means nothing on Windows", {{"TERM", "xterm-256color"}}, windows(true, 6, 7601), None},
  };
  // The build and variable rules go through the same entry point as the other tables, so the CI,
  // console and forcing steps apply to these rows too.
  for (const Case& c : cases) {
    EXPECT_EQ(chooseColorProfile(lookupIn(c.env), c.facts), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tui
