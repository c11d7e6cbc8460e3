#pragma once

// Quoting of letters and texts for the parser's messages: a letter as 'x', a
// text as "x", with backslash escapes (base/escape.h) so that control characters stay visible.

#include <string>
#include <string_view>

namespace flags {

// A text in double quotes: a double quote or backslash gets a backslash before
// it; \a \b \f \n \r \t \v are written as such; other control characters
// (U+0000-U+001F, U+007F) as \xHH and the C1 controls (U+0080-U+009F) as \u00HH;
// a byte that is not part of valid UTF-8 as \xHH. Everything else is kept as is.
std::string quoteText(std::string_view text);

// One letter in single quotes with the same escapes, where the single quote
// (not the double quote) takes the backslash. `letter` holds one UTF-8
// sequence, or one byte that is not valid UTF-8.
std::string quoteLetter(std::string_view letter);

}  // namespace flags
