/*
 * Pins down the colour conversion, the range test and the slice share built on both. The
 * conversion is checked with hand-worked colours, then against a plainer second implementation
 * over the whole 8-bit cube. Range cases sit on and just past the bounds, with and without hue
 * wrap. The slice tests use small synthetic frames whose share of red is known, so clipping and
 * empty regions have exact answers.
 */
#include "d2r/vision/vision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "d2r/testing/image_testing.h"

namespace d2r::vision {
namespace {

using image::testing::makeRGB;
using image::testing::RGB;

// Multiplying by 257 repeats the byte in both halves of 16 bits (200 becomes 51400, 0xC8C8), so
// the shift by 8 in RGBToHSV returns the byte it started from.
image::Color color8(uint8_t r, uint8_t g, uint8_t b) {
  return {r * 257u, g * 257u, b * 257u, 65535};
}

TEST(RGBToHSV, TiesTruncationAndWrap) {
  struct Case {
    uint8_t r, g, b;
    HSV want;
  };
  // For (200, 30, 40) the hue is 60 * (-10 / 170) = -3.53, plus 360 is 356.47, cut to 356; the
  // saturation is 170 / 200 * 255 = 216.75, cut to 216. Rounding would give 217, so such rows hold
  // the truncation in place.
  const Case cases[] = {
      {255, 0, 0, {0, 255, 255}},     {0, 255, 0, {120, 255, 255}},   {0, 0, 255, {240, 255, 255}},
      {255, 255, 0, {60, 255, 255}},                                 // red wins the tie
      {0, 255, 255, {180, 255, 255}},                                // green wins the tie
      {255, 0, 255, {300, 255, 255}},                                // negative hue + 360
      {255, 0, 1, {359, 255, 255}},   {200, 50, 50, {0, 191, 200}},  // 191.25 -> 191
      {200, 30, 40, {356, 216, 200}}, {100, 100, 101, {240, 2, 101}}, {0, 0, 0, {0, 0, 0}},
      {128, 128, 128, {0, 0, 128}},   {255, 255, 255, {0, 0, 255}},   {1, 0, 0, {0, 255, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
    EXPECT_EQ(RGBToHSV8(c.r, c.g, c.b), c.want);
    EXPECT_EQ(RGBToHSV(color8(c.r, c.g, c.b)), c.want);
  }
}

TEST(RGBToHSV, ValueIsTheLargestChannelAndHueStaysBelow360) {
  // Scaling by 1/255 and back must never truncate one below the channel.
  for (int v = 0; v < 256; ++v) {
    // Steps of 17 land on both 0 and 255. Capping green at v, with blue at 0, keeps red the
    // largest channel, so V has to come back as v itself.
    for (int o = 0; o < 256; o += 17) {
      const HSV h = RGBToHSV8(static_cast<uint8_t>(v), static_cast<uint8_t>(std::min(v, o)), 0);
      ASSERT_EQ(h.V, v);
      ASSERT_GE(h.H, 0);
      ASSERT_LT(h.H, 360);
    }
  }
}

// The conversion step by step as written down, fmod included.
HSV referenceHSV(int r, int g, int b) {
  const double rf = r / 255.0, gf = g / 255.0, bf = b / 255.0;
  const double max = std::fmax(rf, std::fmax(gf, bf)), min = std::fmin(rf, std::fmin(gf, bf));
  const double delta = max - min;
  const double s = max != 0 ? delta / max : 0;
  double h = 0;
  if (delta != 0) {
    if (max == rf) {
      // The quotient lies between -1 and 1, so the remainder by 6 leaves it unchanged; keeping the
      // call here lets the comparison below show that RGBToHSV8 may drop it.
      h = 60 * std::fmod((gf - bf) / delta, 6);
    } else if (max == gf) {
      h = 60 * ((bf - rf) / delta + 2);
    } else {
      h = 60 * ((rf - gf) / delta + 4);
    }
    if (h < 0) h += 360;
  }
  return {static_cast<int64_t>(h), static_cast<int64_t>(s * 255), static_cast<int64_t>(max * 255)};
}

TEST(RGBToHSV, EveryColourAgreesWithTheStepByStepConversion) {
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        const HSV got =
            RGBToHSV8(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
        // Compared without tolerance, since a difference in the last bit of a double can move a
        // truncated result by one. A plain test guards FAIL, which ends the run at the first of
        // the 16,777,216 colours that disagrees.
        if (got != referenceHSV(r, g, b)) {
          FAIL() << r << "," << g << "," << b << " gives " << got.H << "," << got.S << "," << got.V;
        }
      }
    }
  }
}

TEST(RGBToHSV, UsesPremultipliedChannelsOfTranslucentPixels) {
  // Straight (255, 0, 0) at alpha 128 premultiplies to red 128.
  image::StoredImage::Layout l;
  l.format = {image::ColorType::RGBA, 8};
  l.rect = {0, 0, 1, 1};
  l.stride = 4;
  base::Buffer buf = base::allocateBuffer(4);
  const uint8_t px[4] = {255, 0, 0, 128};
  std::memcpy(buf.get(), px, 4);
  // The address is taken before buf is moved from in the next statement; afterwards buf can't be
  // relied on to supply it.
  const uint8_t* pix = buf.get();
  auto img = image::StoredImage::make(std::move(l), std::move(buf), pix);
  // Premultiplying scales the channels alike, so hue and saturation stay at 0 and 255 and only the
  // value drops to 128.
  EXPECT_EQ(RGBToHSV(img->at(0, 0)), (HSV{0, 255, 128}));
}

TEST(ColorInRange, BoundsWithAndWithoutWrap) {
  // colorInRange doesn't read the threshold, so its value has no bearing on these cases.
  const Pipeline p = NewPipeline(0.5);
  const ColorRange health{350, 60, 20, 370, 255, 255};
  const ColorRange mana{226, 100, 20, 240, 255, 255};
  const ColorRange to360{350, 0, 0, 360, 255, 255};
  struct Case {
    const ColorRange* range;
    HSV hsv;
    bool want;
  };
  // For the health range the wrapped test is H >= 350 or H <= 370 - 360 = 10, which is why 359 and
  // 10 pass while 349 and 11 fail. Saturation and value have inclusive bounds too: 60 and 20 pass,
  // 59 and 19 fail.
  const Case cases[] = {
      {&health, {350, 200, 200}, true}, {&health, {359, 200, 200}, true},
      {&health, {0, 255, 255}, true},   {&health, {10, 200, 200}, true},
      {&health, {11, 200, 200}, false}, {&health, {349, 200, 200}, false},
      {&health, {0, 59, 200}, false},   {&health, {0, 60, 20}, true},
      {&health, {0, 200, 19}, false},   {&mana, {240, 255, 255}, true},
      {&mana, {226, 100, 20}, true},    {&mana, {241, 255, 255}, false},
      {&mana, {225, 255, 255}, false},  {&mana, {230, 99, 255}, false},
      {&to360, {359, 0, 0}, true},      {&to360, {0, 0, 0}, false},  // 360 does not wrap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.range->LowerH << "-" << c.range->UpperH << " H" << c.hsv.H
                                    << " S" << c.hsv.S << " V" << c.hsv.V);
    EXPECT_EQ(p.colorInRange(c.hsv, *c.range), c.want);
  }
}

TEST(NewPipeline, StartsEmptyWithTheThreshold) {
  const Pipeline p = NewPipeline(0.75);
  EXPECT_TRUE(p.templates.empty());
  EXPECT_EQ(p.threshold, 0.75);
}

TEST(ReadOrbSlicePercentage, SharesOfTheClippedSlice) {
  const ColorRange health{350, 60, 20, 370, 255, 255};
  const Pipeline p = NewPipeline(0.5);
  // A 10x145 strip at (415, 915) whose lower 29 rows are red (one in five).
  const image::Rectangle strip{415, 915, 425, 1060};
  // The frame starts at (400, 900) rather than the origin, so the strip is given in the frame's
  // own coordinates. Rows 1031 to 1059 are red: 290 of 1450 pixels, or 0.2. Black fails on
  // saturation, 0 being below 60.
  auto lowerRed = makeRGB({400, 900, 440, 1080}, [](int64_t, int64_t y) {
    return y >= 1060 - 29 ? RGB{255, 0, 0} : RGB{0, 0, 0};
  });
  EXPECT_DOUBLE_EQ(p.ReadOrbSlicePercentage(*lowerRed, strip, health), 0.2);

  auto allRed = makeRGB({0, 0, 20, 20}, [](int64_t, int64_t) { return RGB{255, 0, 0}; });
  EXPECT_DOUBLE_EQ(p.ReadOrbSlicePercentage(*allRed, {0, 0, 10, 20}, health), 1.0);
  // Wholly outside, and an empty slice: 0.0, not a division by zero.
  EXPECT_EQ(p.ReadOrbSlicePercentage(*allRed, {30, 30, 40, 40}, health), 0.0);
  // This slice lies within the frame but has no width, so it is the slice itself, not the
  // clipping, that leaves nothing to count.
  EXPECT_EQ(p.ReadOrbSlicePercentage(*allRed, {5, 5, 5, 10}, health), 0.0);

  // Partly outside: the share is of the inside part only. Left half red, right half blue.
  auto halves = makeRGB({0, 0, 10, 10}, [](int64_t x, int64_t) {
    return x < 5 ? RGB{255, 0, 0} : RGB{0, 0, 255};
  });
  // Clipping leaves 100 pixels, 50 of them red. Dividing by the unclipped 200 would give 0.25
  // instead.
  EXPECT_DOUBLE_EQ(p.ReadOrbSlicePercentage(*halves, {-10, 0, 10, 10}, health), 0.5);
  // What remains is x 5 to 9 and y 0 to 3, all blue at hue 240, so the zero comes from counted
  // pixels and not from the early return.
  EXPECT_DOUBLE_EQ(p.ReadOrbSlicePercentage(*halves, {5, -3, 30, 4}, health), 0.0);
  // Hue 5 passes the wrapping test.
  auto hue5 = makeRGB({0, 0, 4, 4}, [](int64_t, int64_t) { return RGB{200, 17, 0}; });
  // 60 * 17 / 200 is 5.1, cut to 5. Asserted first, so that the share below really exercises the
  // low end of the wrapped range.
  ASSERT_EQ(RGBToHSV8(200, 17, 0).H, 5);
  EXPECT_DOUBLE_EQ(p.ReadOrbSlicePercentage(*hue5, {0, 0, 4, 4}, health), 1.0);
}

}  // namespace
}  // namespace d2r::vision
