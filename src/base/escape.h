#pragma once

// Text from outside the program (names from a walked tree, command-line arguments) made safe
// to show: control characters and bytes that are not UTF-8 become backslash escapes, so what a
// terminal shows is one line of plain text, and no name can move the cursor, recolour the
// screen, retitle the window or make the terminal answer into the input.

#include <cstddef>
#include <string>
#include <string_view>

namespace plyfold {

// Length in bytes of the UTF-8 sequence at the start of `text`: 1 to 4 for a valid sequence,
// 1 for a byte that does not begin one (overlong forms, surrogates and values above U+10FFFF
// are not valid, so one bad byte never swallows the next), 0 for empty text.
std::size_t utf8SequenceLength(std::string_view text);

// Appends `text` to `out`, with \a \b \f \n \r \t \v for those controls, \xHH for the other
// C0 controls, DEL and every byte that is not part of valid UTF-8, and \u00HH for the C1
// controls (U+0080-U+009F). Everything else, non-ASCII letters included, is kept as it is.
// When `quote` is not '\0' the text is meant to stand between such quotes: the quote and the
// backslash then get a backslash before them. Otherwise a backslash stays single, because it
// separates the elements of every Windows path.
void appendEscaped(std::string& out, std::string_view text, char quote = '\0');

// `text` as appendEscaped writes it without quotes.
std::string escapeControlCharacters(std::string_view text);

}  // namespace plyfold
