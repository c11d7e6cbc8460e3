#pragma once

// UTF-8 <-> code points. Invalid bytes decode to U+FFFD, one per byte, so
// decoding never fails and never loses the position of what follows.

#include <string>
#include <string_view>

namespace tui {

std::string encodeUtf8(std::u32string_view codePoints);
void appendUtf8(std::string& out, char32_t codePoint);
std::u32string decodeUtf8(std::string_view bytes);

}  // namespace tui
