#pragma once

// The question asked before the root directory "/" is read.

#include <istream>
#include <ostream>

namespace plyfold {

// Writes the prompt (no line break, flushed) to `out` and reads one answer line
// from `in`, one character at a time: blanks before the answer are skipped, the
// answer is the first word, and the rest of that line up to and including its
// line break is read and dropped, but nothing after it, so later readers of the
// same input see the next line untouched. Only "y" or "Y" confirms; anything
// else, an empty line or the end of the input writes "Operation cancelled." and
// returns false. Blanks are the Unicode white-space characters other than the
// line break; a read error counts as the end of the input.
bool confirmRootDirectory(std::istream& in, std::ostream& out);

}  // namespace plyfold
