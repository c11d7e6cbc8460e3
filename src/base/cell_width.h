#pragma once

// Terminal cells per code point, from the Unicode tables (see cell_width_table.h, made by
// tools/generate-cell-widths): 0 for controls, combining and enclosing marks and format
// characters, 2 for East Asian wide and fullwidth characters and emoji shown as emoji (skin
// tone modifiers included), 1 for everything else. Terminals that follow the same tables draw
// a line in as many cells as the painter counts.

namespace plyfold {

struct CellWidthRange {
  char32_t first;
  char32_t last;
  int cells;
};

int cellWidth(char32_t codePoint);

}  // namespace plyfold
