#include "tui/clipboard.h"

#include <utility>

#include "tui/utf8.h"

namespace tui {

std::string utf16ToUtf8(std::u16string_view units, std::size_t maxUnits) {
  if (units.size() > maxUnits) units = units.substr(0, maxUnits);
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (unit == 0) break;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(out, 0xFFFD);  // a surrogate without its partner
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

std::string truncateUtf8(std::string text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t cut = maxBytes;
  // Back up over continuation bytes to the start of the character that the
  // limit would split, unless that character ends exactly at the limit.
  std::size_t start = cut;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  if (start < cut) cut = start;
  text.resize(cut);
  return text;
}

}  // namespace tui
