/*
 * Maps a palette index to the nearest of the 16 basic colours by comparing colours in HSLuv.
 * nearestBasicColor gets the RGB value from paletteColor, converts it with rgbToHsluv and measures
 * it against the basic colours, whose converted values it keeps after the first call. The
 * conversion runs through linear RGB, XYZ and Luv, and maxChroma supplies the scale for the
 * saturation.
 */
#include "render/hsluv.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace tui {
namespace {

// Linear sRGB <-> XYZ (D65) matrices and the Luv constants of the HSLuv reference.
constexpr double kXyzToRgb[3][3] = {
    {3.240969941904521, -1.537383177570093, -0.498610760293},
    {-0.96924363628087, 1.87596750150772, 0.041555057407175},
    {0.055630079696993, -0.20397695888897, 1.056971514242878},
};
// The rows give X, Y and Z; the middle one, Y, is the luminance from which the lightness comes.
constexpr double kRgbToXyz[3][3] = {
    {0.41239079926595, 0.35758433938387, 0.18048078840183},
    {0.21263900587151, 0.71516867876775, 0.072192315360733},
    {0.019330818715591, 0.11919477979462, 0.95053215224966},
};
// The chromaticity of the D65 white point. Subtracting it puts greys at u = v = 0.
constexpr double kRefU = 0.19783000664283;
constexpr double kRefV = 0.46831999493879;
constexpr double kKappa = 903.2962962;
constexpr double kEpsilon = 0.0088564516;

double toLinear(std::uint8_t channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The linear and the cube-root branch meet at kEpsilon, where both give a lightness of 8.
double yToLightness(double y) { return y <= kEpsilon ? y * kKappa : 116 * std::cbrt(y) - 16; }

// The largest chroma inside the sRGB gamut for lightness l at hue h (degrees):
// the nearest crossing of the hue ray with the six gamut boundary lines.
double maxChroma(double l, double h) {
  const double hueRad = h / 360 * 2 * std::numbers::pi;
  // 1560896 is 116 cubed, so this undoes yToLightness: l = 50 gives (66 / 116)^3, about 0.184.
  // Below a lightness of 8 the linear branch applies.
  const double sub1 = std::pow(l + 16, 3) / 1560896;
  const double sub2 = sub1 > kEpsilon ? sub1 : l / kKappa;
  double best = std::numeric_limits<double>::max();
  for (const auto& row : kXyzToRgb) {
    const double m1 = row[0], m2 = row[1], m3 = row[2];
    // Each channel has two limits, t = 0 for its value 0 and t = 1 for its value 1, which makes
    // six lines.
    for (int t = 0; t < 2; ++t) {
      const double top1 = (284517 * m1 - 94839 * m3) * sub2;
      const double top2 = (838422 * m3 + 769860 * m2 + 731718 * m1) * l * sub2 - 769860 * t * l;
      const double bottom = (632260 * m3 - 126452 * m2) * sub2 + 126452 * t;
      const double slope = top1 / bottom;
      const double intercept = top2 / bottom;
      const double length = intercept / (std::sin(hueRad) - slope * std::cos(hueRad));
      // A negative length is a crossing behind the ray's origin.
      if (length >= 0 && length < best) best = length;
    }
  }
  return best;
}

}  // namespace

Hsluv rgbToHsluv(Rgb color) {
  const double rgb[3] = {toLinear(color.r), toLinear(color.g), toLinear(color.b)};
  double xyz[3];
  for (int i = 0; i < 3; ++i) {
    xyz[i] = kRgbToXyz[i][0] * rgb[0] + kRgbToXyz[i][1] * rgb[1] + kRgbToXyz[i][2] * rgb[2];
  }

  // XYZ -> Luv
  const double l = yToLightness(xyz[1]);
  double u = 0, v = 0;
  const double divider = xyz[0] + 15 * xyz[1] + 3 * xyz[2];
  // Black would divide by zero, so u and v keep their zeros.
  if (l != 0 && divider != 0) {
    u = 13 * l * (4 * xyz[0] / divider - kRefU);
    v = 13 * l * (9 * xyz[1] / divider - kRefV);
  }

  // Luv -> LCh
  const double chroma = std::sqrt(u * u + v * v);
  double hue = 0;
  // For a grey, u and v hold only rounding noise, and atan2 would turn that into an arbitrary hue.
  if (chroma >= 1e-8) {
    hue = std::atan2(v, u) * 180 / std::numbers::pi;
    if (hue < 0) hue += 360;
  }

  // LCh -> HSLuv
  if (l > 99.9999999) return {hue, 0, 100};
  if (l < 1e-8) return {hue, 0, 0};
  return {hue, chroma / maxChroma(l, hue) * 100, l};
}

const std::array<Rgb, 16>& basicColors() {
  static const std::array<Rgb, 16> colors = {{
      {0x00, 0x00, 0x00},
      {0x80, 0x00, 0x00},
      {0x00, 0x80, 0x00},
      {0x80, 0x80, 0x00},
      {0x00, 0x00, 0x80},
      {0x80, 0x00, 0x80},
      {0x00, 0x80, 0x80},
      {0xc0, 0xc0, 0xc0},
      {0x80, 0x80, 0x80},
      {0xff, 0x00, 0x00},
      {0x00, 0xff, 0x00},
      {0xff, 0xff, 0x00},
      {0x00, 0x00, 0xff},
      {0xff, 0x00, 0xff},
      {0x00, 0xff, 0xff},
      {0xff, 0xff, 0xff},
  }};
  return colors;
}

Rgb paletteColor(int index) {
  if (index < 0 || index > 255) return {};
  if (index < 16) return basicColors()[index];
  if (index < 232) {
    static constexpr std::uint8_t kLevels[6] = {0, 95, 135, 175, 215, 255};
    // Base-6 digits, red first: index 205 gives 189, hence levels 5, 1 and 3, which is (255, 95,
    // 175).
    const int cube = index - 16;
    return {kLevels[cube / 36], kLevels[cube / 6 % 6], kLevels[cube % 6]};
  }
  // Runs from 8 at index 232 to 238 at index 255, so the cast cannot overflow.
  const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232));
  return {grey, grey, grey};
}

int nearestBasicColor(int index) {
  // The basic colours' HSLuv values never change; work them out once.
  static const std::array<Hsluv, 16> basics = [] {
    std::array<Hsluv, 16> result;
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = rgbToHsluv(basicColors()[i]);
    return result;
  }();

  const Hsluv target = rgbToHsluv(paletteColor(index));
  int best = 0;
  double bestDistance = std::numeric_limits<double>::max();
  for (int i = 0; i < 16; ++i) {
    const Hsluv& basic = basics[i];
    // Hue is divided by 100, not 360, so it can add up to 3.6 while the other two terms stay
    // within about 1.
    const double dh = (target.hue - basic.hue) / 100;
    const double ds = (target.saturation - basic.saturation) / 100;
    const double dl = (target.lightness - basic.lightness) / 100;
    const double distance = std::sqrt(dh * dh + ds * ds + dl * dl);
    if (distance < bestDistance) {  // strict: the first index keeps a tie
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace tui
