#pragma once

// Flag definitions and the argument parser: definitions in; values written to
// their variables, positional arguments, or the first error's text out.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace flags {

struct Flag {
  std::string name;          // long name, given as --name
  char shorthand = '\0';     // one-letter name, given as -x; '\0' when there is none
  std::string description;   // the text of the flag's help row
  std::string defaultValue;  // the value before parsing, as text ("false"/"true" for booleans)
  std::variant<std::string*, bool*> target;  // where a parsed value is stored

  bool isBoolean() const { return std::holds_alternative<bool*>(target); }
  // "-x, --name", or "--name" for a flag without a one-letter name.
  std::string names() const;
};

struct ParseResult {
  std::vector<std::string> positional;  // in the order given
  plyfold::Error error;                 // the first error; parsing stops there
};

class FlagSet {
 public:
  // Defines a text flag (a value is required). One-letter names are ASCII.
  void addText(std::string name, char shorthand, std::string description, std::string* target,
               std::string defaultValue = "");
  // Defines a boolean flag (a value is optional: the bare flag means true).
  void addBoolean(std::string name, char shorthand, std::string description, bool* target,
                  bool defaultValue = false);

  const Flag* find(std::string_view name) const;
  const Flag* findShorthand(char letter) const;
  const std::vector<Flag>& all() const { return flags_; }

  // Resets every variable to its flag's default, then reads args left to right:
  //   "--" ends the flags; "", "-" and words without a leading "-" are positional;
  //   --name, --name=value, --name value (text flags take the next argument,
  //   whatever it is); -abc groups one-letter flags, where a text flag takes the
  //   rest of the group or the next argument and "-x=value" gives x the value.
  // A flag given more than once keeps its last value. The variables of flags
  // read before an error keep what they got.
  //
  // A letter of a group is one UTF-8 sequence, so a non-ASCII letter is
  // reported whole: -é gives "unknown shorthand flag: 'é' in -é"; a byte that is
  // not valid UTF-8 is reported as '\xHH'.
  ParseResult parse(const std::vector<std::string>& args) const;

  // One help row per flag, sorted by long name in byte order: "  -x, --name
  // string" (no "string" for booleans), descriptions aligned three columns after
  // the longest left part, then " (default ...)" for a default that is neither
  // empty nor false. Each row ends in a line break; white space at the end of
  // the last row is removed (before its line break).
  std::string helpRows() const;

 private:
  // Sets every target to its flag's default, before the arguments are read.
  void setDefaults() const;

  std::vector<Flag> flags_;
};

// The twelve spellings: 1 t T TRUE true True, and 0 f F FALSE false False.
std::optional<bool> parseBoolean(std::string_view text);

// Why `text` is not a boolean: names the conversion, repeats the text quoted and
// ends in "invalid syntax".
std::string booleanSyntaxError(std::string_view text);

}  // namespace flags
