#pragma once

// UTF-8 <-> UTF-16, for the places that talk to Windows: file names, the command line, the
// clipboard and the console. Pure and portable, so they are tested on every system.

#include <string>
#include <string_view>

namespace plyfold {

// UTF-8 to UTF-16. The three-byte form of a surrogate (which utf16ToUtf8 writes for an unpaired
// one) gives that surrogate back, so every name a directory listing returns can be opened again.
// Any other byte that is not part of valid UTF-8 becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8. An unpaired surrogate is written in the three-byte form of its own value: not
// valid UTF-8, but it survives the way back, where U+FFFD would name another file.
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace plyfold
