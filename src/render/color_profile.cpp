/*
 * Turns environment variables and terminal facts into one colour profile. chooseColorProfile
 * applies the user's overrides around the result of terminalProfile, which rules out CI runs and
 * redirected output before it asks the Windows or the POSIX rules. The decision reads variables
 * only through the lookup it is given, so equal inputs give equal profiles.
 */
#include "render/color_profile.h"

#include <charconv>
#include <cstdlib>

namespace tui {
namespace {

// Reads text as a decimal signed 64-bit integer: an optional sign, then one or
// more digits and nothing else; out-of-range values fail.
bool parseInt64(std::string_view text, std::int64_t& value) {
  // from_chars takes a minus but no plus, so the plus is removed here. "+-5" is refused, as it
  // would otherwise pass as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  // The pointer check refuses trailing text such as "200x"; ec reports overflow and missing
  // digits.
  return ec == std::errc() && ptr == end;
}

ColorProfile windowsProfile(const EnvLookup& env, const TerminalFacts& facts) {
  if (env("ConEmuANSI") == "ON") return ColorProfile::TrueColor;
  const std::uint32_t build = facts.windowsBuildNumber & 0xFFFF;
  if (build >= 10586 && facts.windowsMajorVersion >= 10) {
    return build < 14931 ? ColorProfile::Ansi256 : ColorProfile::TrueColor;
  }
  if (!env("ANSICON").empty()) {
    std::int64_t version = 0;
    // An unset ANSICON_VER reads as empty text, fails to parse and so gives 16 colours.
    if (!parseInt64(env("ANSICON_VER"), version) || version < 181) return ColorProfile::Ansi16;
    return ColorProfile::Ansi256;
  }
  return ColorProfile::NoColor;
}

ColorProfile posixProfile(const EnvLookup& env) {
  const std::string term = env("TERM");
  if (term == "dumb") return ColorProfile::NoColor;
  const std::string colorTerm = env("COLORTERM");
  if (colorTerm == "truecolor" || colorTerm == "24bit") return ColorProfile::TrueColor;
  if (term.find("256color") != std::string::npos) return ColorProfile::Ansi256;
  return ColorProfile::Ansi16;
}

ColorProfile terminalProfile(const EnvLookup& env, const TerminalFacts& facts) {
  if (!env("CI").empty() || !facts.stdoutIsTerminal) return ColorProfile::NoColor;
  return facts.system == TerminalFacts::System::Windows ? windowsProfile(env, facts)
                                                        : posixProfile(env);
}

}  // namespace

EnvLookup processEnvironment() {
  return [](std::string_view name) {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::string(value) : std::string();
  };
}

ColorProfile chooseColorProfile(const EnvLookup& env, const TerminalFacts& facts) {
  if (!env("NO_COLOR").empty()) return ColorProfile::NoColor;
  const std::string force = env("CLICOLOR_FORCE");
  const bool forced = !force.empty() && force != "0";
  if (env("CLICOLOR") == "0" && !forced) return ColorProfile::NoColor;

  const ColorProfile profile = terminalProfile(env, facts);
  // Forcing lifts only a no-colour result; 256 colours or true colour stay as they are.
  if (forced && profile == ColorProfile::NoColor) return ColorProfile::Ansi16;
  return profile;
}

}  // namespace tui
