#pragma once

// HSLuv colour space and the xterm 256-colour palette: used to map a palette
// colour to the nearest of the 16 basic colours when the terminal has only those.

#include <array>
#include <cstdint>

namespace tui {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

// Hue in degrees [0, 360), saturation and lightness in [0, 100].
struct Hsluv {
  double hue = 0;
  double saturation = 0;
  double lightness = 0;
};

// sRGB -> linear -> CIE XYZ (D65) -> CIE Luv -> LCh(uv) -> HSLuv, where the
// saturation is the chroma relative to the largest chroma the sRGB gamut holds
// at that lightness and hue. Greys have hue 0 and saturation 0.
Hsluv rgbToHsluv(Rgb color);

// The 16 basic colours as this program measures them, indices 0 to 15.
const std::array<Rgb, 16>& basicColors();

// The colour of a palette index 0..255: the 16 basic colours, then the
// 6x6x6 cube (levels 0, 95, 135, 175, 215, 255), then the grey ramp 8 + 10k.
// Indices outside 0..255 give black.
Rgb paletteColor(int index);

// The basic colour (0..15) nearest to palette colour `index`, by Euclidean
// distance over (hue / 100, saturation, lightness) with saturation and
// lightness scaled to 0..1; the lowest index wins a tie. Indices 0..15 map to
// themselves.
int nearestBasicColor(int index);

}  // namespace tui
