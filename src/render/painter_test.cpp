#include "render/painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/cell_width.h"
#include "base/utf.h"

namespace tui {
namespace {

struct PaintCase {
  const char* name;
  std::optional<std::string> previous;
  std::string next;
  int width;
  int height;
  bool repaintAll;
  std::string expected;
};

void PrintTo(const PaintCase& c, std::ostream* os) { *os << c.name; }

class PaintFrameTest : public testing::TestWithParam<PaintCase> {};

TEST_P(PaintFrameTest, WritesExactlyTheseBytes) {
  const PaintCase& c = GetParam();
  std::optional<std::string_view> previous;
  if (c.previous) previous = *c.previous;
  EXPECT_EQ(paintFrame(previous, c.next, c.width, c.height, c.repaintAll), c.expected);
}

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
                  "\x1b[?7l\r\x1b[2K\x1b[38;5;205m> \x1b[0mhe\r\n\x1b[2K\x1b[7mreve\x1b[0m\r"
                  "\x1b[?7h"},
        PaintCase{"HeightCutPaintsTheLastLines", std::nullopt, "1\n2\n3\n4", 0, 2, false,
                  "\r\x1b[2K3\r\n\x1b[2K4\r"},
        PaintCase{"HeightCutAppliesToThePreviousFrameToo", "1\n2\n3\n4", "1\n2\n3\nX", 0, 2, false,
                  "\x1b[1A\r\x1b[2K3\r\n\x1b[2KX\r"},
        // Lines are compared as painted: differences beyond the width are invisible. A line
        // left untouched is not written, so it needs no autowrap guard however wide it is.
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

// Just enough of a terminal to see which rows a frame leaves behind: printable characters
// measured by the terminal's own table, autowrap (on at start, "\x1b[?7l" and "\x1b[?7h"),
// carriage return, line feed with scrolling, cursor up, line erase; other sequences are
// skipped. Rows that scroll off the window stay, so every copy of a line can be counted.
class TerminalScreen {
 public:
  TerminalScreen(int width, int height, std::function<int(char32_t)> cellsOf)
      : width_(width), height_(height), cellsOf_(std::move(cellsOf)) {}

  void feed(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
      if (bytes[i] == '\x1b') {
        i = control(bytes, i);
      } else if (bytes[i] == '\r') {
        col_ = 0;
        ++i;
      } else if (bytes[i] == '\n') {
        lineFeed();
        ++i;
      } else {
        const plyfold::DecodedCharacter c = plyfold::decodeUtf8Character(bytes.substr(i));
        put(bytes.substr(i, c.length), cellsOf_(c.codePoint));
        i += c.length;
      }
    }
  }

  // Every row, scrolled off or not, as its text; blank rows at the end left out.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const auto& cells : rows_) {
      std::string text;
      for (const auto& cell : cells) text += cell;
      while (!text.empty() && text.back() == ' ') text.pop_back();
      out.push_back(text);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }

 private:
  size_t control(std::string_view bytes, size_t i) {
    size_t end = i + 2;
    while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
    const std::string parameters(bytes.substr(i + 2, end - i - 2));
    const char final = bytes[end];
    if (final == 'A') row_ = std::max(top_, row_ - std::max(1, std::atoi(parameters.c_str())));
    if (final == 'K' && parameters == "2") row().assign(static_cast<size_t>(width_), " ");
    if (parameters == "?7" && (final == 'h' || final == 'l')) autowrap_ = final == 'h';
    return end + 1;
  }

  void lineFeed() {
    if (row_ == top_ + height_ - 1) ++top_;  // at the bottom the window scrolls
    ++row_;
  }

  // A wide character's second cell holds "" so a row's text is its characters once each.
  void put(std::string_view character, int cells) {
    if (cells == 0) return;
    if (col_ + cells > width_) {
      if (autowrap_) {
        col_ = 0;
        lineFeed();
      } else {
        col_ = width_ - cells;  // without autowrap the last cells are written over
      }
    }
    row()[static_cast<size_t>(col_)] = std::string(character);
    if (cells == 2) row()[static_cast<size_t>(col_) + 1] = "";
    col_ += cells;
    if (!autowrap_) col_ = std::min(col_, width_ - 1);
  }

  std::vector<std::string>& row() {
    if (rows_.size() <= static_cast<size_t>(row_)) rows_.resize(row_ + 1);
    auto& cells = rows_[static_cast<size_t>(row_)];
    cells.resize(static_cast<size_t>(width_), " ");
    return cells;
  }

  int width_;
  int height_;
  std::function<int(char32_t)> cellsOf_;
  std::vector<std::vector<std::string>> rows_;
  int top_ = 0;  // the window's first row
  int row_ = 0;
  int col_ = 0;
  bool autowrap_ = true;
};

// A terminal that draws wider than the painter counts (here: the circled digits, ambiguous
// characters that terminals in East Asian locales draw in two cells) would wrap a line onto a
// row the painter does not know of; every repaint then lands one row lower and leaves a copy.
// The painter must leave exactly one copy of each line through blinks, growth and shrinking.
TEST(PaintFrameTest, TerminalThatCountsWiderKeepsOneCopyOfEachLine) {
  constexpr int kWidth = 20;
  auto wideCircledDigits = [](char32_t c) {
    return c >= 0x2460 && c <= 0x2473 ? 2 : plyfold::cellWidth(c);
  };
  const std::string digits = "\u2460\u2461\u2462\u2463\u2464\u2465\u2466\u2467\u2468\u2469\u246a";
  const std::string shown = "> " + digits + "\x1b[7m \x1b[0m\nsecond\nthird";
  const std::string hidden = "> " + digits + " \nsecond\nthird";
  const std::vector<std::string> frames = {shown,  hidden,       shown, hidden + "\nfourth\nfifth",
                                           hidden, "> " + digits};
  for (int height : {24, 4}) {
    SCOPED_TRACE(height);
    TerminalScreen screen(kWidth, height, wideCircledDigits);
    // The form starts on the window's last row, so each row it adds scrolls the window.
    for (int row = 1; row < height; ++row) screen.feed("$ earlier\r\n");
    std::optional<std::string> previous;
    for (const std::string& frame : frames) {
      std::optional<std::string_view> before;
      if (previous) before = *previous;
      screen.feed(paintFrame(before, frame, kWidth, height, false));
      previous = frame;
    }
    // The field line as the terminal cuts it: nine digits fill the row, the rest write over
    // its last cells.
    const std::string cut = "> \u2460\u2461\u2462\u2463\u2464\u2465\u2466\u2467\u246a";
    const std::vector<std::string> rows = screen.rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), cut);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const std::string& row) { return row.starts_with("> "); }),
              1)
        << testing::PrintToString(rows);
  }
}

// Frames well inside the window are written as they always were; one that may reach the edge
// is written with autowrap off.
TEST(PaintFrameTest, AutowrapIsOffOnlyWhileALineMayReachTheEdge) {
  EXPECT_EQ(paintFrame(std::nullopt, "\u4e16\u754c", 5, 0, false), "\r\x1b[2K\u4e16\u754c\r");
  EXPECT_EQ(paintFrame(std::nullopt, "abcd", 4, 0, false), "\x1b[?7l\r\x1b[2Kabcd\r\x1b[?7h");
  EXPECT_EQ(paintFrame(std::nullopt, "ab\u00e9", 4, 0, false),
            "\x1b[?7l\r\x1b[2Kab\u00e9\r\x1b[?7h");
  EXPECT_EQ(paintFrame(std::nullopt, "\x1b[38;5;205mabc\x1b[0m", 4, 0, false),
            "\r\x1b[2K\x1b[38;5;205mabc\x1b[0m\r");
  EXPECT_EQ(paintFrame(std::nullopt, "abcdef", 0, 0, false), "\r\x1b[2Kabcdef\r");
}

}  // namespace
}  // namespace tui
