#include "render/painter.h"

#include <algorithm>
#include <vector>

#include "base/cell_width.h"
#include "base/utf.h"

namespace tui {
namespace {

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
  std::string_view parameters = sequence.substr(2, sequence.size() - 3);
  return parameters.find_first_not_of("0;") != std::string_view::npos;
}

// Bytes of the code point at s[i]; an invalid byte stands alone as U+FFFD.
size_t codePointAt(std::string_view s, size_t i, char32_t& codePoint) {
  auto lead = static_cast<unsigned char>(s[i]);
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

// The most cells a terminal may give the line: its own count for ASCII, two for every other
// character, whatever the painter's table says, as a terminal's table may be older or newer.
int mostCellsOf(std::string_view line) {
  int cells = 0;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b') {
      i += escapeLength(line, i);
      continue;
    }
    auto byte = static_cast<unsigned char>(line[i]);
    if (byte < 0x80) {
      cells += byte >= 0x20 && byte != 0x7F ? 1 : 0;
      ++i;
      continue;
    }
    char32_t c = 0;
    i += codePointAt(line, i, c);
    cells += 2;
  }
  return cells;
}

// A line that reaches the right edge by some terminal's count would wrap there onto a row the
// painter does not know of, and every later move up would miss the frame by that row.
bool mayWrap(const std::string& line, int width) { return width > 0 && mostCellsOf(line) >= width; }

void cursorUp(std::string& out, size_t lines) {
  if (lines > 0) out += "\x1b[" + std::to_string(lines) + "A";
}

}  // namespace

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
    int w = plyfold::cellWidth(c);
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

  // Which lines are written: the first always, the others unless left untouched.
  const bool mayKeepLines = previous && !repaintAll && nextLines.size() <= previousLines.size();
  std::vector<bool> rewrite(nextLines.size(), true);
  for (size_t r = 1; r < nextLines.size(); ++r) {
    rewrite[r] = !(mayKeepLines && nextLines[r] == previousLines[r]);
  }
  bool guardWrap = false;
  for (size_t r = 0; r < nextLines.size(); ++r) {
    guardWrap = guardWrap || (rewrite[r] && mayWrap(nextLines[r], width));
  }

  std::string out;
  if (guardWrap) out += kAutowrapOff;
  if (!previousLines.empty()) cursorUp(out, previousLines.size() - 1);
  out += "\r";
  for (size_t r = 0; r < nextLines.size(); ++r) {
    if (r > 0) out += "\r\n";
    if (!rewrite[r]) continue;
    out += "\x1b[2K";
    out += nextLines[r];
  }
  if (previousLines.size() > nextLines.size()) {
    size_t surplus = previousLines.size() - nextLines.size();
    for (size_t k = 0; k < surplus; ++k) out += "\r\n\x1b[2K";
    cursorUp(out, surplus);
  }
  out += "\r";
  if (guardWrap) out += kAutowrapOn;
  return out;
}

}  // namespace tui
