#pragma once

// Chooses the run's colour profile from the environment and from facts about
// the terminal on standard output. The decision is a pure function so every
// row of it, the Windows ones included, can be exercised on any system.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "render/style.h"

namespace tui {

// Reads an environment variable; an unset variable reads as empty text.
using EnvLookup = std::function<std::string(std::string_view name)>;

// The process environment.
EnvLookup processEnvironment();

struct TerminalFacts {
  enum class System { Windows, Posix };
  System system = System::Posix;

  // Windows: the console-mode query on standard output's handle succeeded.
  // Elsewhere: standard output is a terminal.
  bool stdoutIsTerminal = false;

  // Windows only: the system's version numbers as the kernel reports them
  // (only the low 16 bits of the build number count).
  std::uint32_t windowsMajorVersion = 0;
  std::uint32_t windowsBuildNumber = 0;
};

// Gathers the facts for this process's standard output (platform code).
TerminalFacts gatherTerminalFacts();

// The profile, in this order:
//  1. NO_COLOR not empty: no colour.
//  2. CLICOLOR exactly "0" and CLICOLOR_FORCE empty or "0": no colour.
//  3. The terminal's own profile:
//     - CI not empty, or standard output not a terminal: no colour;
//     - Windows: ConEmuANSI "ON" gives true colour; build >= 10586 on major
//       version >= 10 gives 256 colours below build 14931, true colour from it;
//       else a non-empty ANSICON gives 256 colours when ANSICON_VER reads as a
//       decimal integer of at least 181, else 16 colours; else no colour;
//     - Linux, macOS and other systems: TERM "dumb" gives no colour; COLORTERM
//       "truecolor" or "24bit" gives true colour; a TERM containing "256color"
//       gives 256 colours; any other terminal gives 16 colours.
//  4. CLICOLOR_FORCE not empty and not "0" lifts a no-colour result of step 3
//     to 16 colours.
ColorProfile chooseColorProfile(const EnvLookup& env, const TerminalFacts& facts);

}  // namespace tui
