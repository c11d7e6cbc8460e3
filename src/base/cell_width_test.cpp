/*
 * Checks the width lookup from two sides. One test calls cellWidth() with fixed code points and
 * compares each answer with a width written out by hand. The other never calls it: it walks the
 * range table directly and checks the order that the lookup's binary search relies on. A fault in
 * the table can therefore fail both, while a fault in the search alone fails only the first.
 */
#include "base/cell_width.h"

#include <gtest/gtest.h>

#include <iterator>

#include "base/cell_width_table.h"

namespace plyfold {
namespace {

// The edges of the ranges that matter to a terminal, one code point on each side where the
// width changes: a wrong bound in the table or the search shows up here.
TEST(CellWidthTest, BoundaryCharacters) {
  struct Case {
    char32_t codePoint;
    int cells;
    const char* what;
  };
  // The rows up to 0x2FF are answered by the shortcut for code points below 0x300 and never reach
  // the table; 0x300 is the first one searched for. A row expecting 1 from there on checks that a
  // code point outside the ranges gets the default width.
  const Case cases[] = {
      {U'a', 1, "ASCII"},
      {0x1F, 0, "last C0 control"},
      {0x7F, 0, "delete"},
      {0x9F, 0, "last C1 control"},
      {0xA0, 1, "no-break space"},
      {0xAD, 1, "soft hyphen, drawn by terminals"},
      {0x2FF, 1, "before the combining marks"},
      {0x300, 0, "first combining mark"},
      {0x36F, 0, "last combining diacritical mark"},
      {0x370, 1, "Greek after the marks"},
      {0x10FF, 1, "before Hangul Jamo"},
      {0x1100, 2, "first Hangul leading consonant"},
      {0x115F, 2, "Hangul choseong filler"},
      {0x1160, 0, "first Hangul vowel, joins the syllable"},
      {0x11FF, 0, "last Hangul final consonant"},
      {0x1200, 1, "Ethiopic"},
      {0x200A, 1, "hair space"},
      {0x200B, 0, "zero width space"},
      {0x200D, 0, "zero width joiner"},
      {0x2010, 1, "hyphen"},
      {0x231A, 2, "watch, emoji presentation"},
      {0x2630, 2, "first trigram"},
      {0x2637, 2, "last trigram"},
      {0x2638, 1, "wheel of dharma, text presentation"},
      {0x3000, 2, "ideographic space (F)"},
      {0x303F, 1, "ideographic half fill space (N)"},
      {0x4DBF, 2, "end of CJK extension A"},
      {0x4DC0, 2, "first Yijing hexagram"},
      {0x4DFF, 2, "last Yijing hexagram"},
      {0x4E00, 2, "first CJK unified ideograph"},
      {0xA4C6, 2, "last Yi radical"},
      {0xA4C7, 1, "unassigned after the Yi radicals"},
      {0xA4D0, 1, "Lisu"},
      {0xAC00, 2, "first Hangul syllable"},
      {0xD7A3, 2, "last Hangul syllable"},
      {0xD7B0, 0, "Hangul jungseong extended-B"},
      {0xFE0E, 0, "text variation selector"},
      {0xFE0F, 0, "emoji variation selector"},
      {0xFEFF, 0, "byte order mark"},
      {0xFF01, 2, "fullwidth exclamation mark"},
      {0xFF60, 2, "fullwidth right white parenthesis"},
      {0xFF61, 1, "halfwidth ideographic full stop"},
      {0x1D300, 2, "first Tai Xuan Jing symbol"},
      {0x1F1E6, 2, "regional indicator A"},
      {0x1F3FA, 2, "amphora"},
      {0x1F3FB, 2, "first skin tone modifier"},
      {0x1F3FF, 2, "last skin tone modifier"},
      {0x1F44D, 2, "thumbs up"},
      {0x1F600, 2, "grinning face"},
      {0x20000, 2, "first CJK extension B"},
      {0x2FFFD, 2, "end of plane 2"},
      {0x2FFFE, 1, "noncharacter of plane 2"},
      {0x3FFFD, 2, "end of plane 3"},
      {0xE0001, 0, "language tag"},
      {0xE0100, 0, "variation selector 17"},
      {0x10FFFF, 1, "last code point"},
  };
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run names every wrong
    // code point.
    EXPECT_EQ(cellWidth(c.codePoint), c.cells)
        << "U+" << std::hex << static_cast<unsigned>(c.codePoint) << " " << c.what;
  }
}

// The search assumes sorted ranges that do not overlap, and a range of one cell would be
// redundant: the generator must never write either.
TEST(CellWidthTest, TableIsSortedDisjointAndOnlyHoldsExceptions) {
  const auto& ranges = cell_width_table::kRanges;
  for (auto it = std::begin(ranges); it != std::end(ranges); ++it) {
    // Cast to a plain integer so that std::hex applies when a failure prints it.
    const auto first = static_cast<unsigned>(it->first);
    // Both ends are inclusive, so a range of one code point has equal ends and must pass.
    EXPECT_LE(first, static_cast<unsigned>(it->last)) << std::hex << first;
    EXPECT_NE(it->cells, 1) << std::hex << first;
    // The first range has no predecessor, and std::prev() on it would be undefined.
    if (it != std::begin(ranges)) {
      // Strictly less, because last belongs to its range: after one ending at 0x115F the next may
      // start at 0x1160, but not at 0x115F.
      EXPECT_LT(static_cast<unsigned>(std::prev(it)->last), first) << std::hex << first;
    }
  }
}

}  // namespace
}  // namespace plyfold
