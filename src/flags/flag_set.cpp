/*
 * Parses arguments by writing straight through the pointer that each flag holds: parse resets the
 * targets, then sorts the arguments into positional ones, long flags and letter groups. Both flag
 * parsers look the flag up, settle its value as text and hand that to assign for conversion. They
 * share one Arguments cursor, so a value taken from the next argument is not read again as a flag.
 * The help rows come from the same definitions, and names() spells a flag alike in a row and in an
 * error message.
 */
#include "flags/flag_set.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/escape.h"
#include "flags/quote.h"

namespace flags {
namespace {

// Stores `value` in the flag's variable, or says why it cannot.
plyfold::Error assign(const Flag& flag, const std::string& value) {
  if (auto* text = std::get_if<std::string*>(&flag.target)) {
    **text = value;
    return std::nullopt;
  }
  // The target is a bool from here on. It is written after the check, so a refused value leaves it
  // as it was.
  const std::optional<bool> parsed = parseBoolean(value);
  if (!parsed) {
    return "invalid argument " + quoteText(value) + " for " + quoteText(flag.names()) +
           " flag: " + booleanSyntaxError(value);
  }
  *std::get<bool*>(flag.target) = *parsed;
  return std::nullopt;
}

// A flag without a letter gets six spaces: the usual two and four for the width of "-x, ".
std::string leftPart(const Flag& flag) {
  std::string left = flag.shorthand != '\0' ? "  " : "      ";
  left += flag.names();
  if (!flag.isBoolean()) left += " string";
  return left;
}

// A boolean that defaults to false and a text that defaults to "" get no note, since that is what
// a reader expects.
std::string defaultNote(const Flag& flag) {
  if (flag.isBoolean()) return flag.defaultValue == "true" ? " (default true)" : "";
  return flag.defaultValue.empty() ? "" : " (default " + quoteText(flag.defaultValue) + ")";
}

}  // namespace

std::string Flag::names() const {
  // Built by appending: g++ 12 warns falsely about "literal" + std::string temporaries.
  std::string text;
  if (shorthand != '\0') {
    text += '-';
    text += shorthand;
    text += ", ";
  }
  text += "--";
  text += name;
  return text;
}

void FlagSet::addText(std::string name, char shorthand, std::string description,
                      std::string* target, std::string defaultValue) {
  flags_.push_back(
      {std::move(name), shorthand, std::move(description), std::move(defaultValue), target});
}

void FlagSet::addBoolean(std::string name, char shorthand, std::string description, bool* target,
                         bool defaultValue) {
  flags_.push_back({std::move(name), shorthand, std::move(description),
                    defaultValue ? "true" : "false", target});
}

// The first definition wins if two share a name. The pointer leads into flags_, so adding a flag
// can invalidate it.
const Flag* FlagSet::find(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

const Flag* FlagSet::findShorthand(char letter) const {
  // '\0' marks a flag without a letter, so a search for it would otherwise find the first such
  // flag.
  if (letter == '\0') return nullptr;
  for (const Flag& flag : flags_) {
    if (flag.shorthand == letter) return &flag;
  }
  return nullptr;
}

namespace {

// The arguments still to read.
class Arguments {
 public:
  // Keeps a reference, so the vector must outlive this object and stay unchanged.
  explicit Arguments(const std::vector<std::string>& all) : all_(all) {}
  bool done() const { return next_ >= all_.size(); }
  // Call only while done() is false; there is no range check.
  const std::string& take() { return all_[next_++]; }
  // Takes the argument after a flag as its value, if there is one.
  std::optional<std::string> takeValue() {
    if (done()) return std::nullopt;
    return all_[next_++];
  }
  void takeRestInto(std::vector<std::string>& out) {
    out.insert(out.end(), all_.begin() + static_cast<std::ptrdiff_t>(next_), all_.end());
    // Moves to the end, which also stops the loop in parse.
    next_ = all_.size();
  }

 private:
  const std::vector<std::string>& all_;
  std::size_t next_ = 0;
};

// "--name", "--name=value" or "--name value".
plyfold::Error parseLongFlag(const FlagSet& flags, const std::string& arg, Arguments& rest) {
  const std::string body = arg.substr(2);
  // parse handles "--" itself, so body has at least one character here.
  if (body[0] == '-' || body[0] == '=') return "bad flag syntax: " + arg;
  // The first '=' splits: "--name=a=b" gives name "name" and value "a=b". Without one, npos makes
  // substr keep the whole body.
  const std::size_t equals = body.find('=');
  const std::string name = body.substr(0, equals);
  const Flag* flag = flags.find(name);
  if (flag == nullptr) return "unknown flag: --" + name;
  std::optional<std::string> value;
  if (equals != std::string::npos) {
    value = body.substr(equals + 1);
  } else if (flag->isBoolean()) {
    // A boolean does not look at the next argument: in "--verbose false" the second word stays
    // positional.
    value = "true";
  } else if (!(value = rest.takeValue())) {
    return "flag needs an argument: " + arg;
  }
  return assign(*flag, *value);
}

// "-abc", "-o value", "-ovalue" or "-o=value": booleans run together, the first flag that
// takes a value ends the group.
plyfold::Error parseShorthandGroup(const FlagSet& flags, const std::string& arg, Arguments& rest) {
  // A view of what is left of the group; it shrinks from the front, and emptying it ends the loop.
  std::string_view group = std::string_view(arg).substr(1);
  while (!group.empty()) {
    const std::size_t letterLength = plyfold::utf8SequenceLength(group);
    // One-letter names are ASCII, so a longer sequence cannot match and is not looked up by its
    // first byte.
    const Flag* flag = letterLength == 1 ? flags.findShorthand(group[0]) : nullptr;
    if (flag == nullptr) {
      // The message shows the group from the unknown letter on: "-vx" is reported as 'x' in -x.
      return "unknown shorthand flag: " + quoteLetter(group.substr(0, letterLength)) + " in -" +
             std::string(group);
    }
    std::optional<std::string> value;
    // Needs a character after the '='. "-n=" therefore gives a text flag the value "=", while in
    // "-v=" the boolean is set and '=' is then read as an unknown letter.
    if (group.size() > 2 && group[1] == '=') {
      value = std::string(group.substr(2));
      group = {};
    } else if (flag->isBoolean()) {
      value = "true";
      group.remove_prefix(1);
    } else if (group.size() > 1) {
      value = std::string(group.substr(1));
      group = {};
    } else if (!(value = rest.takeValue())) {
      return "flag needs an argument: " + quoteLetter(group.substr(0, 1)) + " in -" +
             std::string(group);
    } else {
      group = {};
    }
    // Values are stored letter by letter, so in "-vx" v is already true when x fails.
    if (plyfold::Error error = assign(*flag, *value)) return error;
  }
  return std::nullopt;
}

}  // namespace

// Can be const because it writes through the pointers and leaves the flags themselves alone.
void FlagSet::setDefaults() const {
  for (const Flag& flag : flags_) {
    if (auto* text = std::get_if<std::string*>(&flag.target)) {
      **text = flag.defaultValue;
    } else {
      *std::get<bool*>(flag.target) = flag.defaultValue == "true";
    }
  }
}

ParseResult FlagSet::parse(const std::vector<std::string>& args) const {
  setDefaults();
  ParseResult result;
  Arguments rest(args);
  while (!rest.done()) {
    const std::string& arg = rest.take();
    if (arg == "--") {
      rest.takeRestInto(result.positional);
    } else if (arg.empty() || arg[0] != '-' || arg == "-") {
      result.positional.push_back(arg);
    } else if (arg[1] == '-') {
      result.error = parseLongFlag(*this, arg, rest);
    } else {
      result.error = parseShorthandGroup(*this, arg, rest);
    }
    if (result.error) return result;
  }
  return result;
}

std::string FlagSet::helpRows() const {
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  // Sorts pointers, so flags_ keeps the order of definition.
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::size_t widest = 0;
  for (const Flag* flag : sorted) widest = std::max(widest, leftPart(*flag).size());

  std::string rows;
  for (const Flag* flag : sorted) {
    std::string left = leftPart(*flag);
    // Pads to the longest left part plus three: "  -o, --output string" has 21 characters, so
    // descriptions start after 24.
    left.resize(widest + 3, ' ');
    rows += left + flag->description + defaultNote(*flag) + "\n";
  }
  // Takes off the last row's line break with the padding before it; the break is put back below.
  // Without flags the text stays empty.
  while (!rows.empty() && (rows.back() == '\n' || rows.back() == ' ' || rows.back() == '\t')) {
    rows.pop_back();
  }
  if (!sorted.empty()) rows += '\n';
  return rows;
}

// Compares whole spellings, so mixed case such as "tRUE" and surrounding spaces give nullopt.
std::optional<bool> parseBoolean(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

std::string booleanSyntaxError(std::string_view text) {
  return "parseBoolean: cannot read " + quoteText(text) + " as a boolean: invalid syntax";
}

}  // namespace flags
