#include "base/cell_width.h"

#include <algorithm>
#include <iterator>

#include "base/cell_width_table.h"

namespace plyfold {

int cellWidth(char32_t codePoint) {
  // Latin text is the common case: below U+0300 only the controls are not one cell.
  if (codePoint < 0x300) return codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0) ? 0 : 1;
  const auto& ranges = cell_width_table::kRanges;
  auto after = std::upper_bound(
      std::begin(ranges), std::end(ranges), codePoint,
      [](char32_t value, const CellWidthRange& range) { return value < range.first; });
  if (after == std::begin(ranges)) return 1;
  const CellWidthRange& range = *std::prev(after);
  return codePoint <= range.last ? range.cells : 1;
}

}  // namespace plyfold
