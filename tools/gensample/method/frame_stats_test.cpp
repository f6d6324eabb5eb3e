/*
 * Checks the pixel bookkeeping under the calibrator against three references: the engine's own
 * slice readings, values recomputed from an image whose colours encode their coordinates, and fill
 * shares counted by hand. regionPixels cuts a rectangle out of a frame and keeps its colours with
 * their counts, plus the raw RGB on request. acceptedShare turns those counts into the share a
 * colour range takes in, and measureFrame reports such readings for both orbs.
 */
#include "d2r/calibrate/frame_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "d2r/gensample/frames.h"
#include "d2r/plugin/calibration.h"
#include "d2r/testing/image_testing.h"

namespace {

using d2r::calibrate::acceptedShare;
using d2r::calibrate::Orb;

// The shares the calibrator computes from kept pixels are the engine's own slice readings.
TEST(FrameStats, AcceptedShareOfAStripIsTheEnginesSliceReading) {
  gensample::FrameParams p;
  p.healthFill = 0.4;
  p.manaFill = 0.8;
  p.brightness = 0.8;
  const gensample::Frame f = gensample::drawFrame(p, {240, 870, 1690, 1080});
  ASSERT_TRUE(f.image);
  const d2r::vision::Pipeline pipeline = d2r::vision::NewPipeline(0.5);
  const d2r::vision::ColorRange ranges[] = {
      {350, 60, 20, 370, 255, 255},  // wraps past 360
      {226, 100, 20, 240, 255, 255}, {0, 0, 0, 360, 255, 255},
      {340, 40, 60, 365, 255, 255},  {0, 0, 0, 0, 0, 0},
  };
  for (const Orb orb : {Orb::Health, Orb::Mana}) {
    const auto where = d2r::orbRegions()[orb];
    const auto px = d2r::calibrate::regionPixels(*f.image, where.strip, false);
    for (const auto& r : ranges) {
      // Compared exactly, with no tolerance: a single pixel judged differently by the two paths
      // fails the test.
      EXPECT_EQ(acceptedShare(px.hsv, r), pipeline.ReadOrbSlicePercentage(*f.image, where.strip, r))
          << r.LowerH << "-" << r.UpperH;
    }
  }
}

TEST(FrameStats, RegionsAreClippedToTheFrameAndKeepTheirPixelsInOrder) {
  // 8 x 6 pixels at (10, 20): each pixel's red is its x, green its y.
  const auto img = d2r::image::testing::makeRGB({10, 20, 18, 26}, [](int64_t x, int64_t y) {
    return d2r::image::testing::RGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 200};
  });
  const auto px = d2r::calibrate::regionPixels(*img, {15, 24, 40, 40}, true);
  // The request runs to (40, 40) but the image ends at (18, 26), which leaves 3 x 2 pixels, or 18
  // bytes of RGB.
  EXPECT_EQ(px.rect, (d2r::image::Rectangle{15, 24, 18, 26}));
  ASSERT_EQ(px.hsv.total(), 6);
  ASSERT_EQ(px.rgb.size(), 18u);
  EXPECT_EQ(px.rgb[0], 15);
  EXPECT_EQ(px.rgb[1], 24);
  EXPECT_EQ(px.rgb[3 * 4], 16);  // second row, second pixel
  EXPECT_EQ(px.rgb[3 * 4 + 1], 25);
  // The colours are counted: each of the six pixels once.
  std::vector<d2r::vision::HSV> want, got;
  for (int64_t y = 24; y < 26; ++y) {
    for (int64_t x = 15; x < 18; ++x) want.push_back(d2r::vision::RGBToHSV8(x, y, 200));
  }
  // Each colour comes with its count n; inserting it n times undoes the grouping, so repeated
  // colours are compared too.
  px.hsv.forEach(
      [&](const d2r::calibrate::PackedHSV& v, int64_t n) { got.insert(got.end(), n, v.hsv()); });
  auto order = [](const d2r::vision::HSV& a, const d2r::vision::HSV& b) {
    return std::tie(a.H, a.S, a.V) < std::tie(b.H, b.S, b.V);
  };
  // Only the expected list is sorted: forEach itself has to deliver the colours in ascending H,
  // then S, then V.
  std::sort(want.begin(), want.end(), order);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(d2r::calibrate::regionPixels(*img, {15, 24, 40, 40}, false).rgb.empty());

  const auto outside = d2r::calibrate::regionPixels(*img, {100, 100, 200, 200}, true);
  EXPECT_TRUE(outside.rect.empty());
  EXPECT_EQ(outside.hsv.total(), 0);
  // With no pixels the share is 0, not 0 / 0, even for a range as wide as this one.
  EXPECT_EQ(acceptedShare(outside.hsv, {0, 0, 0, 360, 255, 255}), 0.0);
}

TEST(FrameStats, MeasureFrameReadsBothOrbsWithTheConfiguredRanges) {
  // A small screen: the globes are cut at its bottom edge, the strips partly.
  const auto img = d2r::image::testing::makeRGB({0, 0, 1600, 1000}, [](int64_t x, int64_t y) {
    if (y >= 980)
      return x < 800 ? d2r::image::testing::RGB{220, 10, 10}
                     : d2r::image::testing::RGB{10, 10, 220};
    return d2r::image::testing::RGB{5, 5, 5};
  });
  const auto config = d2r::configuredRanges(d2r::DefaultConfig().Colors);
  const d2r::calibrate::FrameStats s =
      d2r::calibrate::measureFrame(*img, d2r::orbRegions(), config);
  EXPECT_EQ(s.width, 1600);
  EXPECT_EQ(s.height, 1000);
  ASSERT_TRUE(s.health.globe && s.mana.globe);
  EXPECT_EQ(s.health.globe->rect, (d2r::image::Rectangle{240, 870, 600, 1000}));
  EXPECT_EQ(s.health.strip.rect, (d2r::image::Rectangle{415, 915, 425, 1000}));
  // This globe is cut at the right edge as well, at x = 1600.
  EXPECT_EQ(s.mana.globe->rect, (d2r::image::Rectangle{1330, 870, 1600, 1000}));
  // Rows 980-999 of the strip's 915-999 are filled.
  EXPECT_DOUBLE_EQ(s.health.current, 20.0 / 85);
  EXPECT_DOUBLE_EQ(s.mana.current, 20.0 / 85);
  // The globe's share is taken over its whole clipped rectangle, rows 870-999, corners included:
  // 20 filled rows of 130.
  EXPECT_DOUBLE_EQ(*s.health.globeCurrent, 20.0 / 130);
  // Without the globes only the strips are kept.
  const d2r::calibrate::FrameStats strips =
      d2r::calibrate::measureFrame(*img, d2r::orbRegions(), config, {.globes = false});
  EXPECT_FALSE(strips.health.globe || strips.health.globeCurrent);
  // Leaving the globes out must not change the strip's reading.
  EXPECT_EQ(strips.health.current, s.health.current);
}

}  // namespace
