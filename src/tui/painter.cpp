/*
 * Turns a frame of text into the terminal output that redraws it in place over the previous frame.
 * Both frames first go through paintedLines, which keeps the bottom rows that fit the height and
 * cuts each to the width, so rows are compared and counted as they stand on screen. Cutting walks
 * a line by escape sequence or code point and adds up cell widths from the range tables. No state
 * is kept between calls: paintFrame relies on the cursor resting on the last row of the previous
 * frame and leaves it on the last row of the new one.
 */
#include "tui/painter.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "base/utf.h"

namespace tui {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Combining marks and invisible format characters.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},   {0x05BF, 0x05BF},   {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A},   {0x064B, 0x065F},   {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1160, 0x11FF},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},   {0x20D0, 0x20FF},   {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0x1F3FB, 0x1F3FF}, {0xE0000, 0xE007F}, {0xE0100, 0xE01EF},
};

// East Asian wide and fullwidth blocks, and emoji shown in two cells.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B},
    {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F3FA},
    {0x1F400, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D},
    {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
    {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC},
    {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A},
    {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

template <size_t N>
bool inRanges(const Range (&ranges)[N], char32_t c) {
  // Finds the first range starting after c, so only the one before it can contain c; this needs
  // tables sorted by first and without overlaps. For 0x0485 that is 0x0483 to 0x0489, a hit; for
  // 0x0370 it is 0x0300 to 0x036F, a miss.
  auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                             [](char32_t value, const Range& r) { return value < r.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

// Length of the escape sequence at s[i] (s[i] is ESC): CSI up to its final byte,
// OSC/DCS/APC/PM/SOS up to BEL or ESC \, anything else ESC plus one byte. A
// sequence cut off by the end of the line runs to the end.
size_t escapeLength(std::string_view s, size_t i) {
  const size_t n = s.size();
  if (i + 1 >= n) return n - i;
  char kind = s[i + 1];
  if (kind == '[') {
    size_t k = i + 2;
    while (k < n && !(s[k] >= 0x40 && s[k] <= 0x7E)) ++k;
    // For ESC[31m the loop stops at the m, index 4 from the ESC, and the length is 5. Without a
    // final byte k equals n, and min keeps the length inside the line.
    return std::min(n, k + 1) - i;
  }
  if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
    for (size_t k = i + 2; k < n; ++k) {
      if (s[k] == '\a') return k + 1 - i;
      if (s[k] == '\x1b' && k + 1 < n && s[k + 1] == '\\') return k + 2 - i;
    }
    return n - i;
  }
  return 2;
}

// An SGR sequence that sets some attribute; ESC[m and ESC[0m only reset.
bool isStylingSgr(std::string_view sequence) {
  if (sequence.size() < 3 || sequence[1] != '[' || sequence.back() != 'm') return false;
  // What lies between ESC[ and m: "0;31" contains a 3 and counts as styling, while "" and "0" do
  // not.
  std::string_view parameters = sequence.substr(2, sequence.size() - 3);
  return parameters.find_first_not_of("0;") != std::string_view::npos;
}

// Bytes of the code point at s[i]; an invalid byte stands alone as U+FFFD.
size_t codePointAt(std::string_view s, size_t i, char32_t& codePoint) {
  auto lead = static_cast<unsigned char>(s[i]);
  // The lead byte gives the expected length, 0xE2 for instance 3; a stray continuation byte, below
  // 0xC0, gives 1. The caller must pass i inside s, and the next line clamps a character cut off
  // by the end.
  size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  length = std::min(length, s.size() - i);
  std::u32string decoded = plyfold::decodeUtf8(s.substr(i, length));
  // A valid sequence decodes to one code point; an invalid one to one U+FFFD per byte.
  if (decoded.size() == 1) {
    codePoint = decoded.front();
    return length;
  }
  codePoint = 0xFFFD;
  return 1;
}

// Never returns an empty vector: an empty frame is one empty line, and "a\n" is two, the second
// empty. A height of zero or less keeps every line; with height 2, three lines lose the first.
std::vector<std::string> paintedLines(std::string_view frame, int width, int height) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t end = frame.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(frame.substr(start));
      break;
    }
    lines.push_back(frame.substr(start, end - start));
    start = end + 1;
  }
  size_t first = 0;
  if (height > 0 && lines.size() > static_cast<size_t>(height)) {
    first = lines.size() - static_cast<size_t>(height);
  }
  std::vector<std::string> painted;
  for (size_t k = first; k < lines.size(); ++k) painted.push_back(cutToWidth(lines[k], width));
  return painted;
}

void cursorUp(std::string& out, size_t lines) {
  // Zero must print nothing, because terminals take ESC[0A as one row up.
  if (lines > 0) out += "\x1b[" + std::to_string(lines) + "A";
}

}  // namespace

int cellWidth(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  // Both tables start at or above 0x300, so Latin text skips the searches.
  if (c < 0x300) return 1;
  if (inRanges(kZeroWidth, c)) return 0;
  if (inRanges(kWide, c)) return 2;
  return 1;
}

// A width of zero or less means no limit. Escape sequences are copied whole and take no cells, so
// styling does not shorten the visible text.
std::string cutToWidth(std::string_view line, int width) {
  if (width <= 0) return std::string(line);
  std::string out;
  int cells = 0;
  bool styled = false;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b') {
      size_t length = escapeLength(line, i);
      std::string_view sequence = line.substr(i, length);
      if (sequence.size() > 2 && sequence[1] == '[' && sequence.back() == 'm') {
        styled = isStylingSgr(sequence);
      }
      out += sequence;
      i += length;
      continue;
    }
    char32_t c = 0;
    size_t length = codePointAt(line, i, c);
    int w = cellWidth(c);
    // A wide character is never split: at width 3, the second of two wide characters would make 4
    // cells, so the line ends at 2. A combining mark has width 0 and still joins a full line.
    // Everything after the cut is dropped, including any later reset, hence the one added here
    // while styling is on.
    if (cells + w > width) {
      if (styled) out += "\x1b[0m";
      return out;
    }
    out += line.substr(i, length);
    cells += w;
    i += length;
  }
  return out;
}

std::string paintFrame(std::optional<std::string_view> previous, std::string_view next, int width,
                       int height, bool repaintAll) {
  std::vector<std::string> nextLines = paintedLines(next, width, height);
  std::vector<std::string> previousLines;
  if (previous) previousLines = paintedLines(*previous, width, height);

  std::string out;
  // From the last row to the first: five previous rows need four steps up.
  if (!previousLines.empty()) cursorUp(out, previousLines.size() - 1);
  out += "\r";
  // Also guards the index below: previousLines[r] is read only when the new frame has no more rows
  // than the old one.
  const bool mayKeepLines = previous && !repaintAll && nextLines.size() <= previousLines.size();
  for (size_t r = 0; r < nextLines.size(); ++r) {
    if (r > 0) out += "\r\n";
    // The line break is already out, so skipping an unchanged row still moves the cursor along
    // with r. The first row is always rewritten.
    if (r > 0 && mayKeepLines && nextLines[r] == previousLines[r]) continue;
    // Erasing the row first keeps the tail of a longer old line from showing behind a shorter new
    // one.
    out += "\x1b[2K";
    out += nextLines[r];
  }
  if (previousLines.size() > nextLines.size()) {
    // Going from five rows to three, this clears the two rows below and climbs back two, to the
    // third, where the next call expects the cursor.
    size_t surplus = previousLines.size() - nextLines.size();
    for (size_t k = 0; k < surplus; ++k) out += "\r\n\x1b[2K";
    cursorUp(out, surplus);
  }
  out += "\r";
  return out;
}

}  // namespace tui
