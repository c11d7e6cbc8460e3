#include "runtime/clipboard.h"

#include <utility>

#include "base/utf.h"

namespace tui {

std::string clipboardTextToUtf8(std::u16string_view units, std::size_t maxUnits) {
  if (units.size() > maxUnits) units = units.substr(0, maxUnits);
  units = units.substr(0, units.find(u'\0'));
  return plyfold::utf16ToUtf8(units, plyfold::LoneSurrogates::kReplace);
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
