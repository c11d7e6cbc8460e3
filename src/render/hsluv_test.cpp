#include "render/hsluv.h"

#include <gtest/gtest.h>

namespace tui {
namespace {

TEST(PaletteColorTest, BasicCubeAndGreyRamp) {
  struct Case {
    int index;
    Rgb rgb;
  };
  // Cube index = 16 + 36r + 6g + b over the levels 0, 95, 135, 175, 215, 255;
  // grey k (232 + k) = 8 + 10k.
  const Case cases[] = {
      {0, {0x00, 0x00, 0x00}},   {7, {0xc0, 0xc0, 0xc0}},   {8, {0x80, 0x80, 0x80}},
      {12, {0x00, 0x00, 0xff}},  {16, {0x00, 0x00, 0x00}},  {21, {0x00, 0x00, 0xff}},
      {46, {0x00, 0xff, 0x00}},  {196, {0xff, 0x00, 0x00}}, {205, {0xff, 0x5f, 0xaf}},
      {231, {0xff, 0xff, 0xff}}, {232, {0x08, 0x08, 0x08}}, {240, {0x58, 0x58, 0x58}},
      {241, {0x62, 0x62, 0x62}}, {255, {0xee, 0xee, 0xee}},
  };
  for (const Case& c : cases) EXPECT_EQ(paletteColor(c.index), c.rgb) << "index " << c.index;
}

// Published HSLuv values of the sRGB primaries; their lightness is the CIE L*.
TEST(RgbToHsluvTest, ReferenceColors) {
  struct Case {
    Rgb rgb;
    double hue, saturation, lightness;
  };
  const Case cases[] = {
      {{0xff, 0x00, 0x00}, 12.177, 100, 53.237},
      {{0x00, 0xff, 0x00}, 127.715, 100, 87.736},
      {{0x00, 0x00, 0xff}, 265.874, 100, 32.301},
      {{0x80, 0x80, 0x80}, 0, 0, 53.585},
      {{0x00, 0x00, 0x00}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Hsluv h = rgbToHsluv(c.rgb);
    EXPECT_NEAR(h.hue, c.hue, 1e-3) << int(c.rgb.r) << "," << int(c.rgb.g) << "," << int(c.rgb.b);
    EXPECT_NEAR(h.saturation, c.saturation, 1e-3);
    EXPECT_NEAR(h.lightness, c.lightness, 1e-3);
  }
  const Hsluv white = rgbToHsluv({0xff, 0xff, 0xff});
  EXPECT_NEAR(white.saturation, 0, 1e-6);
  EXPECT_NEAR(white.lightness, 100, 1e-6);
}

// A colour with a channel at 0 or 255 lies on the surface of the sRGB cube, so
// it has the largest chroma possible at its lightness and hue: saturation 100.
// Greys have none. This exercises the gamut bounds over the whole palette.
TEST(RgbToHsluvTest, SaturationIsFullOnTheGamutSurfaceAndZeroForGreys) {
  for (int index = 16; index <= 255; ++index) {
    const Rgb c = paletteColor(index);
    const bool grey = c.r == c.g && c.g == c.b;
    const auto onSurface = [](std::uint8_t v) { return v == 0 || v == 255; };
    const Hsluv h = rgbToHsluv(c);
    if (grey) {
      EXPECT_NEAR(h.saturation, 0, 1e-6) << "index " << index;
      EXPECT_EQ(h.hue, 0) << "index " << index;
    } else if (onSurface(c.r) || onSurface(c.g) || onSurface(c.b)) {
      EXPECT_NEAR(h.saturation, 100, 1e-6) << "index " << index;
    } else {
      EXPECT_GT(h.saturation, 0) << "index " << index;
      EXPECT_LT(h.saturation, 100) << "index " << index;
    }
  }
}

TEST(NearestBasicColorTest, PaletteColorsMapToTheirNearestBasicColor) {
  struct Case {
    int index;
    int basic;
  };
  const Case cases[] = {
      {205, 13},
      {240, 8},
      {241, 8},  // the form's colours
      // Cube colours equal to a basic colour are at distance 0.
      {16, 0},
      {21, 12},
      {46, 10},
      {51, 14},
      {196, 9},
      {201, 13},
      {226, 11},
      {231, 15},
      {244, 8},  // #808080
  };
  for (const Case& c : cases) EXPECT_EQ(nearestBasicColor(c.index), c.basic) << c.index;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(nearestBasicColor(i), i);
}

// Greys all have hue 0 and saturation 0, so along the grey ramp only the
// lightness (CIE L*) decides between black (0), #808080 (53.59), #c0c0c0
// (77.70) and white (100): the switch points are the midpoints 26.79, 65.64 and
// 88.85. Ramp lightness: 237 is 24.42, 238 is 28.85, 247 is 65.11, 248 is
// 68.87, 253 is 87.05, 254 is 90.59.
TEST(NearestBasicColorTest, GreyRampSplitsAtLightnessMidpoints) {
  for (int index = 232; index <= 255; ++index) {
    const int expected = index <= 237 ? 0 : index <= 247 ? 8 : index <= 253 ? 7 : 15;
    EXPECT_EQ(nearestBasicColor(index), expected) << "index " << index;
  }
}

}  // namespace
}  // namespace tui
