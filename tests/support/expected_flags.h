#pragma once

// The program's flags with their help texts, as the tests expect them: one table for the
// usage text and the completion replies, so a changed help text is changed here only.

#include <string>
#include <string_view>

namespace e2e {

struct ExpectedFlag {
  std::string_view shorthand;  // "-d"
  std::string_view name;       // "--dir"
  std::string_view value;      // " string" for a flag that takes one, else empty
  std::string_view help;
};

inline constexpr ExpectedFlag kExpectedFlags[] = {
    {"-d", "--dir", " string", "Directory to search for files (default is current directory)"},
    {"-e", "--ext", " string", "File extension to search for"},
    {"-h", "--help", "", "help for plyfold"},
    {"-o", "--out", " string", "Output file name (optional)"},
    {"-r", "--remove-spaces", "", "Remove all tabs and extra spaces from the content"},
};

// The completion reply's lines for every flag: each spelling, a tab, its help.
inline std::string expectedFlagCompletions() {
  std::string lines;
  for (const ExpectedFlag& flag : kExpectedFlags) {
    for (std::string_view spelling : {flag.shorthand, flag.name}) {
      lines.append(spelling).append("\t").append(flag.help).append("\n");
    }
  }
  return lines;
}

// The usage text's flag rows: the help texts begin in column 25.
inline std::string expectedFlagRows() {
  std::string rows;
  for (const ExpectedFlag& flag : kExpectedFlags) {
    std::string left = "  " + std::string(flag.shorthand) + ", " + std::string(flag.name) +
                       std::string(flag.value);
    left.resize(24, ' ');
    rows += left + std::string(flag.help) + "\n";
  }
  return rows;
}

}  // namespace e2e
