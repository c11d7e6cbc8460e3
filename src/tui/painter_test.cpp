/*
 * Checks the painter against tables of cases: the exact bytes that turn one frame into the next,
 * the cutting of a line to a number of display cells, and the cell width of single code points.
 * Each row of the first two tables runs as a test of its own through a parameterized body, while
 * the code points share one loop. The previous frame is passed in as an argument, so a row
 * describes a whole repaint by itself.
 */
#include "tui/painter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tui {
namespace {

struct PaintCase {
  const char* name;
  // nullopt means no frame is on screen yet, so the expected bytes hold no cursor-up.
  std::optional<std::string> previous;
  std::string next;
  // In display cells; 0 leaves lines uncut.
  int width;
  // In lines; 0 keeps them all. A height of 2 keeps "3" and "4" of four lines, and the way up is
  // then 1 line, not 3.
  int height;
  bool repaintAll;
  // Ends in "\r" in every row, which leaves the cursor at column one.
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name instead of a dump of
// the struct.
void PrintTo(const PaintCase& c, std::ostream* os) { *os << c.name; }

class PaintFrameTest : public testing::TestWithParam<PaintCase> {};

TEST_P(PaintFrameTest, WritesExactlyTheseBytes) {
  const PaintCase& c = GetParam();
  // Only borrows the parameter's text, which outlives the call. A missing previous frame stays
  // nullopt and does not become an empty one.
  std::optional<std::string_view> previous;
  if (c.previous) previous = *c.previous;
  EXPECT_EQ(paintFrame(previous, c.next, c.width, c.height, c.repaintAll), c.expected);
}

// "\x1b[nA" moves up n lines and "\x1b[2K" erases a line. Going from four lines to two climbs 3,
// rewrites two lines, erases two surplus ones, then climbs 2 so the cursor rests on the new last
// line.
INSTANTIATE_TEST_SUITE_P(
    Frames, PaintFrameTest,
    testing::Values(
        PaintCase{"FirstFrameStartsAtColumnOne", std::nullopt, "a\nb\nc", 0, 0, false,
                  "\r\x1b[2Ka\r\n\x1b[2Kb\r\n\x1b[2Kc\r"},
        PaintCase{"FirstFrameOfOneLine", std::nullopt, "only", 80, 24, false, "\r\x1b[2Konly\r"},
        // The first line is always rewritten; equal lines after it are only passed over.
        PaintCase{"UnchangedFrameLeavesLaterLinesAlone", "a\nb\nc", "a\nb\nc", 0, 0, false,
                  "\x1b[2A\r\x1b[2Ka\r\n\r\n\r"},
        PaintCase{"OnlyTheChangedLineIsRewritten", "a\nb\nc", "a\nB\nc", 0, 0, false,
                  "\x1b[2A\r\x1b[2Ka\r\n\x1b[2KB\r\n\r"},
        PaintCase{"OneLineOverOneLineNeedsNoCursorUp", "x", "y", 0, 0, false, "\r\x1b[2Ky\r"},
        PaintCase{"ShrinkErasesTheSurplusAndComesBack", "a\nb\nc\nd", "a\nX", 0, 0, false,
                  "\x1b[3A\r\x1b[2Ka\r\n\x1b[2KX\r\n\x1b[2K\r\n\x1b[2K\x1b[2A\r"},
        PaintCase{"ShrinkKeepsEqualLines", "a\nb\nc", "a\nb", 0, 0, false,
                  "\x1b[2A\r\x1b[2Ka\r\n\r\n\x1b[2K\x1b[1A\r"},
        // A frame that grows rewrites every line, equal or not.
        PaintCase{"GrowRewritesEveryLine", "a\nb", "a\nb\nc", 0, 0, false,
                  "\x1b[1A\r\x1b[2Ka\r\n\x1b[2Kb\r\n\x1b[2Kc\r"},
        PaintCase{"RepaintAllRewritesEqualLines", "a\nb\nc", "a\nb\nc", 0, 0, true,
                  "\x1b[2A\r\x1b[2Ka\r\n\x1b[2Kb\r\n\x1b[2Kc\r"},
        PaintCase{"WidthCutKeepsColoursBalanced", std::nullopt,
                  "\x1b[38;5;205m> \x1b[0mhello\n\x1b[7mreversed text\x1b[0m", 4, 0, false,
                  "\r\x1b[2K\x1b[38;5;205m> \x1b[0mhe\r\n\x1b[2K\x1b[7mreve\x1b[0m\r"},
        PaintCase{"HeightCutPaintsTheLastLines", std::nullopt, "1\n2\n3\n4", 0, 2, false,
                  "\r\x1b[2K3\r\n\x1b[2K4\r"},
        PaintCase{"HeightCutAppliesToThePreviousFrameToo", "1\n2\n3\n4", "1\n2\n3\nX", 0, 2, false,
                  "\x1b[1A\r\x1b[2K3\r\n\x1b[2KX\r"},
        // Lines are compared as painted: differences beyond the width are invisible.
        PaintCase{"LinesEqualAfterTheCutAreLeftAlone", "a\nabcdef", "a\nabcdXY", 4, 0, false,
                  "\x1b[1A\r\x1b[2Ka\r\n\r"},
        PaintCase{"EmptyFrameOverTwoLines", "a\nb", "", 0, 0, false,
                  "\x1b[1A\r\x1b[2K\r\n\x1b[2K\x1b[1A\r"}));

struct CutCase {
  std::string line;
  int width;
  std::string expected;
};

class CutToWidthTest : public testing::TestWithParam<CutCase> {};

TEST_P(CutToWidthTest, CutsByDisplayCells) {
  EXPECT_EQ(cutToWidth(GetParam().line, GetParam().width), GetParam().expected);
}

// Some literals are split because a hex escape takes in every hex digit after it: "\x07" followed
// directly by "abc" would be read as one escape. In the row with "\x1b[31m", the sequence after
// the cut is kept and a reset is added, so the colour cannot run on.
INSTANTIATE_TEST_SUITE_P(
    Lines, CutToWidthTest,
    testing::Values(CutCase{"hello", 3, "hel"}, CutCase{"hello", 5, "hello"},
                    CutCase{"hello", 0, "hello"},  // unknown width: no cut
                    // Wide characters take two cells and are never split.
                    CutCase{"\u65e5\u672c\u8a9e", 5, "\u65e5\u672c"},
                    CutCase{"\u65e5\u672c\u8a9e", 1, ""}, CutCase{"\U0001F600x", 2, "\U0001F600"},
                    // A combining mark stays with its letter.
                    CutCase{"e\u0301x", 1, "e\u0301"},
                    CutCase{"\u2191\u2193 \u2022 x", 4, "\u2191\u2193 \u2022"},
                    // Escape sequences take no cells and are never cut inside.
                    CutCase{"\x1b[1mab\x1b[0mcd", 3, "\x1b[1mab\x1b[0mc"},
                    CutCase{"\x1b[38;5;241mabcd\x1b[0m", 2, "\x1b[38;5;241mab\x1b[0m"},
                    CutCase{"ab\x1b[31mcd", 2, "ab\x1b[31m\x1b[0m"},
                    CutCase{"\x1b]0;title\x07"
                            "abc",
                            1,
                            "\x1b]0;title\x07"
                            "a"},
                    CutCase{"ab\x1b[", 2, "ab\x1b["},
                    // Invalid UTF-8 bytes count one cell each and are kept as they are.
                    CutCase{"\xff"
                            "ab",
                            2,
                            "\xff"
                            "a"}));

TEST(CellWidthTest, CountsCellsOfCommonCharacters) {
  struct {
    char32_t codePoint;
    // 0 for code points that take no cell of their own: a combining accent, a joiner, a variation
    // selector and a control character.
    int cells;
  } const cases[] = {{U'a', 1},      {U'\u00e9', 1}, {U'\u2191', 1},     {U'\u4e16', 2},
                     {U'\uac00', 2}, {U'\uff21', 2}, {U'\U0001F600', 2}, {U'\u0301', 0},
                     {U'\u200d', 0}, {U'\ufe0f', 0}, {U'\x07', 0}};
  for (const auto& c : cases) {
    // The cast makes the stream print a number, so a failure reads like "U+4e16".
    EXPECT_EQ(cellWidth(c.codePoint), c.cells) << "U+" << std::hex << static_cast<int>(c.codePoint);
  }
}

}  // namespace
}  // namespace tui
