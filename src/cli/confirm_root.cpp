#include "cli/confirm_root.h"

#include <string>
#include <string_view>

#include "base/utf.h"

namespace plyfold {
namespace {

constexpr char kPrompt[] =
    "Warning: You're about to concatenate files from the root directory. Are you sure? (y/N): ";

// Reads one character: a whole UTF-8 sequence, or a single byte that does not
// start one. Empty at the end of the input. Looks at most one byte ahead, and
// only while the sequence is unfinished, so it never reads past a line break.
std::string readCharacter(std::istream& in) {
  const auto eof = std::istream::traits_type::eof();
  const int first = in.get();
  if (first == eof) return {};
  std::string character(1, static_cast<char>(first));
  const auto lead = static_cast<unsigned char>(first);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  while (character.size() < length) {
    const int next = in.peek();
    if (next == eof || (next & 0xC0) != 0x80) break;
    character += static_cast<char>(in.get());
  }
  return character;
}

// White space other than the line break. A carriage return counts as a blank,
// so "\r\n" ends a line like "\n".
bool isBlank(std::string_view character) {
  const std::u32string decoded = plyfold::decodeUtf8(character);
  if (decoded.size() != 1) return false;
  const char32_t c = decoded[0];
  return c != '\n' && isUnicodeSpace(c);
}

// The first word of the line; the line is read to its end.
std::string readAnswer(std::istream& in) {
  std::string character;
  do {
    character = readCharacter(in);
    if (character.empty() || character == "\n") return {};
  } while (isBlank(character));

  std::string word;
  while (!character.empty() && character != "\n" && !isBlank(character)) {
    word += character;
    character = readCharacter(in);
  }
  while (!character.empty() && character != "\n") character = readCharacter(in);
  return word;
}

}  // namespace

bool confirmRootDirectory(std::istream& in, std::ostream& out) {
  out << kPrompt << std::flush;
  std::string answer = readAnswer(in);
  // Lower-casing by ASCII decides the same as the full Unicode mapping here:
  // only "Y" has "y" as its lower case.
  for (char& c : answer) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (answer == "y") return true;
  out << "Operation cancelled.\n" << std::flush;
  return false;
}

}  // namespace plyfold
