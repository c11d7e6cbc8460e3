/*
 * Turns a style into terminal output in two steps: sgrParameters builds the parameter string for a
 * colour profile, and renderTo wraps the text in it, or appends the text bare when that string is
 * empty. The Style setters return changed copies, so calls chain and a shared style stays
 * untouched.
 */
#include "render/style.h"

#include <algorithm>
#include <string>
#include <vector>

#include "render/hsluv.h"

namespace tui {

Style Style::foreground(int paletteIndex) const {
  Style s = *this;
  s.foreground_ = paletteIndex;
  return s;
}

Style Style::reverse(bool on) const {
  Style s = *this;
  s.reverse_ = on;
  return s;
}

Style Style::singleLine(bool on) const {
  Style s = *this;
  s.singleLine_ = on;
  return s;
}

std::string sgrParameters(const Style& style, ColorProfile profile) {
  if (profile == ColorProfile::NoColor) return {};
  std::vector<std::string> params;
  if (style.isReverse()) params.push_back("7");
  if (const auto color = style.foregroundColor(); color && *color >= 0 && *color <= 255) {
    if (profile == ColorProfile::Ansi16) {
      const int basic = nearestBasicColor(*color);
      // Basic colours 0-7 become 30-37 and 8-15 become 90-97: palette index 205 is nearest to 13,
      // which gives 90 + 5 = 95.
      params.push_back(std::to_string(basic < 8 ? 30 + basic : 90 + (basic - 8)));
    } else {
      // Palette colours stay palette colours, also where 24-bit colour would work.
      params.push_back("38;5;" + std::to_string(*color));
    }
  }
  std::string joined;
  for (const auto& p : params) {
    if (!joined.empty()) joined += ';';
    joined += p;
  }
  return joined;
}

void Renderer::renderTo(std::string& out, const Style& style, std::string_view text) const {
  // Holds the filtered copy that text is pointed at below, so it has to live until the last
  // append.
  std::string line;
  if (style.isSingleLine()) {
    line.assign(text);
    std::erase(line, '\n');
    text = line;
  }
  const std::string params = sgrParameters(style, profile_);
  if (params.empty()) {
    out += text;
    return;
  }
  out += "\x1b[";
  out += params;
  out += 'm';
  out += text;
  out += "\x1b[0m";
}

std::string Renderer::render(const Style& style, std::string_view text) const {
  std::string out;
  renderTo(out, style, text);
  return out;
}

}  // namespace tui
