#pragma once

// The styled-text renderer: plain style values, and a Renderer that writes a
// styled piece as SGR sequences for one colour profile.

#include <optional>
#include <string>
#include <string_view>

namespace tui {

enum class ColorProfile { TrueColor, Ansi256, Ansi16, NoColor };

// A style is a plain value: a foreground colour from the 256-colour palette,
// reverse video, and single-line rendering (line feeds removed before styling).
class Style {
 public:
  Style foreground(int paletteIndex) const;
  Style reverse(bool on = true) const;
  Style singleLine(bool on = true) const;

  std::optional<int> foregroundColor() const { return foreground_; }
  bool isReverse() const { return reverse_; }
  bool isSingleLine() const { return singleLine_; }
  // True when the style sets any property at all.
  bool hasProperties() const { return foreground_ || reverse_ || singleLine_; }

  bool operator==(const Style&) const = default;

 private:
  std::optional<int> foreground_;
  bool reverse_ = false;
  bool singleLine_ = false;
};

// The SGR parameters of a style in a profile, joined by ';': reverse video
// ("7") first, then the foreground colour ("38;5;N", or the nearest basic
// colour's 30-37 / 90-97 in the 16-colour profile). Empty in the no-colour
// profile and for a style without colour or reverse video. A foreground index
// outside 0..255 yields no parameter.
std::string sgrParameters(const Style& style, ColorProfile profile);

// Writes styled pieces for one colour profile. A piece with any SGR parameter
// is wrapped in its own start and reset sequences, also when its text is empty.
class Renderer {
 public:
  explicit Renderer(ColorProfile profile) : profile_(profile) {}
  ColorProfile profile() const { return profile_; }

  std::string render(const Style& style, std::string_view text) const;
  void renderTo(std::string& out, const Style& style, std::string_view text) const;

 private:
  ColorProfile profile_;
};

}  // namespace tui
