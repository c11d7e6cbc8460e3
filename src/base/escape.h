#pragma once

// Text from outside the program (names from a walked tree, command-line arguments) made safe
// to show: control characters, the invisible characters that reorder a line or draw nothing
// and bytes that are not UTF-8 become backslash escapes, so what a terminal shows is one line
// of plain text in the order it was written, no name can pass for another that lacks an
// invisible character, and none can move the cursor, recolour the screen, retitle the window
// or make the terminal answer into the input.

#include <cstddef>
#include <string>
#include <string_view>

namespace plyfold {

// Length in bytes of the UTF-8 sequence at the start of `text`: 1 to 4 for a valid sequence,
// 1 for a byte that does not begin one (overlong forms, surrogates and values above U+10FFFF
// are not valid, so one bad byte never swallows the next), 0 for empty text.
std::size_t utf8SequenceLength(std::string_view text);

// Appends `text` to `out` between quotes of `quote` (which the caller writes): \a \b \f \n \r
// \t \v for those controls, \xHH for the other C0 controls, DEL and every byte that is not part
// of valid UTF-8, \u00HH for the C1 controls (U+0080-U+009F), and a backslash before the quote
// and before a backslash. Everything else, non-ASCII letters included, is kept as it is.
void appendQuoted(std::string& out, std::string_view text, char quote);

// How a terminal is shown a backslash in a name.
enum class Backslash {
  // As "\\", so that no name can pass for an escape: a POSIX name may hold the four
  // characters \x1b as well as a real ESC.
  kDoubled,
  // As it is: on Windows it separates the elements of every path, and no name can hold a
  // control character there.
  kKept,
};

#ifdef _WIN32
inline constexpr Backslash kNativeBackslash = Backslash::kKept;
#else
inline constexpr Backslash kNativeBackslash = Backslash::kDoubled;
#endif

// True for the characters that reorder the text around them without being seen: the
// bidirectional embeddings, overrides, isolates and marks (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069).
bool isBidiControl(char32_t c);

// `text` as a terminal shows it: the escapes of appendQuoted without quotes, the bidirectional
// controls as \u202e and the like, the characters that draw nothing as \u200b, \ufeff,
// \U000e0001 and the like, and a backslash as `backslash` says. Those that draw nothing are
// Unicode's default-ignorable code points, the format characters without a glyph (U+FFF9 and
// the like) and the line and paragraph separators U+2028, U+2029; a joiner (U+200C, U+200D),
// a variation selector or a tag stays where it changes what is drawn: a joiner between two
// characters beyond ASCII (emoji sequences, Persian or Indic words), a selector after one (or
// in a keycap), tags in a flag's sequence.
std::string escapeForTerminal(std::string_view text, Backslash backslash = kNativeBackslash);

// True when escapeForTerminal would change `text` for a reason other than a backslash: it
// holds a control character, a bidirectional control, a character that draws nothing there or
// a byte that is not UTF-8.
bool hasUnshowableCharacters(std::string_view text);

}  // namespace plyfold
