// Writes the manual page from its template, with the option list made from the same flag
// definitions as the help text, so the two cannot drift apart.
//
//   render_manual TEMPLATE OUTPUT VERSION DATE
//
// In the template, @OPTIONS@ becomes the option list, @VERSION@ and @DATE@ the given texts.

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/root_command.h"
#include "flags/command.h"

namespace {

// Text set literally in roff: backslashes and hyphens escaped, and a leading dot or quote
// kept from being read as a request.
std::string roffText(std::string_view text) {
  std::string out;
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out += "\\&";
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// One tagged paragraph per flag, in the order of the help's rows: "-d, --dir string" and the
// flag's description, as the help shows them.
std::string optionList(const flags::FlagSet& flags) {
  std::vector<const flags::Flag*> sorted;
  for (const flags::Flag& flag : flags.all()) sorted.push_back(&flag);
  std::sort(sorted.begin(), sorted.end(),
            [](const flags::Flag* a, const flags::Flag* b) { return a->name < b->name; });
  // Built by appending: g++ 12 warns falsely about "literal" + std::string temporaries.
  std::string list;
  for (const flags::Flag* flag : sorted) {
    list += ".TP\n";
    if (flag->shorthand != '\0') {
      list += "\\fB\\-";
      list += flag->shorthand;
      list += "\\fR, ";
    }
    list += "\\fB\\-\\-";
    list += roffText(flag->name);
    list += "\\fR";
    if (!flag->isBoolean()) list += " \\fIstring\\fR";
    list += '\n';
    list += roffText(flag->description);
    list += '\n';
  }
  if (!list.empty()) list.pop_back();
  return list;
}

void replaceAll(std::string& text, std::string_view key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos;
       at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 5) {
    std::cerr << "usage: render_manual TEMPLATE OUTPUT VERSION DATE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream page;
  page << in.rdbuf();
  if (!in) {
    std::cerr << "render_manual: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string text = page.str();
  bool unusedHelp = false;
  replaceAll(text, "@OPTIONS@", optionList(flags::flagsWithHelp(plyfold::rootCmd, &unusedHelp)));
  replaceAll(text, "@VERSION@", argv[3]);
  replaceAll(text, "@DATE@", argv[4]);
  std::ofstream out(argv[2], std::ios::binary);
  out << text;
  if (!out.flush()) {
    std::cerr << "render_manual: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
