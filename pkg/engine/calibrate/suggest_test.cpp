#include "d2r/calibrate/suggest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "d2r/gensample/frames.h"

namespace {

using calibrate::Orb;
using calibrate::PackedHSV;

TEST(Suggest, HueArcsBecomeTheEnginesBounds) {
  struct Case {
    int64_t lo, hi, lower, upper;
  };
  const Case cases[] = {
      {10, 20, 10, 20},      // plain
      {346, 365, 346, 365},  // across 0: wraps
      {346, 359, 346, 359},  // ends just below 360: plain
      {346, 360, 346, 361},  // ends at hue 0: 360 would not wrap
      {0, 359, 0, 359},      // the whole circle
      {5, 380, 0, 359},      // more than the circle
  };
  for (const Case& c : cases) {
    const auto b = calibrate::hueBounds(c.lo, c.hi);
    EXPECT_EQ(b.lower, c.lower) << c.lo << "-" << c.hi;
    EXPECT_EQ(b.upper, c.upper) << c.lo << "-" << c.hi;
  }
}

TEST(Suggest, SplitsDarkGlassFromLiquidAndWrapsARedHueSpan) {
  std::vector<PackedHSV> px;
  // Glass: dark, saturated like the liquid and of its hues. Liquid: red on both sides of 0,
  // V 90-230; a lighter, paler surface line.
  for (int i = 0; i < 3000; ++i) {
    const auto h = static_cast<uint16_t>(i % 2 ? 350 + i % 10 : i % 9);
    px.push_back({h, static_cast<uint8_t>(120 + i % 60), static_cast<uint8_t>(12 + i % 30)});
    px.push_back({h, static_cast<uint8_t>(150 + i % 100), static_cast<uint8_t>(90 + i % 140)});
  }
  for (int i = 0; i < 100; ++i) px.push_back({0, 70, 240});
  const calibrate::HSVCounts counts = calibrate::HSVCounts::of(px);
  const calibrate::HSVCounts* strips[] = {&counts};
  const auto s = calibrate::suggestRange(strips);
  ASSERT_TRUE(s);
  const vision::ColorRange& r = s->range;
  EXPECT_GT(r.LowerV, 41);
  EXPECT_LT(r.LowerV, 90);
  EXPECT_EQ(s->liquid, 3100);
  EXPECT_EQ(s->arcLow, 351);
  EXPECT_EQ(s->arcHigh, 368);
  EXPECT_GT(r.UpperH, 368);  // wraps, with a margin
  EXPECT_LT(r.LowerH, 351);
  EXPECT_GE(r.LowerS, 1);
  EXPECT_LT(r.LowerS, 70);
  EXPECT_EQ(r.UpperS, 255);
  EXPECT_EQ(r.UpperV, 255);
}

TEST(Suggest, NothingToSuggestWithoutPixels) {
  const calibrate::HSVCounts none;
  const calibrate::HSVCounts* strips[] = {&none};
  EXPECT_FALSE(calibrate::suggestRange(strips));
  EXPECT_FALSE(calibrate::suggestRange(std::span<const calibrate::FrameStats>{}, Orb::Health));
}

// Only the orbs' part of the frame is drawn: it is all the calibrator looks at.
std::vector<calibrate::FrameStats> measure(const std::vector<gensample::FrameParams>& set,
                                           std::vector<gensample::Truth>& truth) {
  const auto config = calibrate::configuredRanges(d2r::DefaultConfig().Colors);
  std::vector<calibrate::FrameStats> out;
  for (const auto& p : set) {
    const gensample::Frame f = gensample::drawFrame(p, {240, 870, 1690, 1080});
    if (!f.image) continue;
    out.push_back(calibrate::measureFrame(*f.image, config, {.globes = false}));
    truth.push_back(f.truth);
  }
  return out;
}

// Calibrated on 10 frames from empty to full, the suggested ranges read 12 other frames, at
// other fills, brightness and hue shifts, within one point of the truth; the defaults do not.
TEST(Suggest, SuggestedRangesReadOtherFramesWithinOnePoint) {
  std::vector<gensample::Truth> calTruth, truth;
  const auto cal = measure(gensample::spreadFrames(10, 1), calTruth);
  const auto others = measure(gensample::randomFrames(12, 2), truth);
  ASSERT_EQ(cal.size(), 10u);
  ASSERT_EQ(others.size(), 12u);
  const auto health = calibrate::suggestRange(cal, Orb::Health);
  const auto mana = calibrate::suggestRange(cal, Orb::Mana);
  ASSERT_TRUE(health && mana);
  double worstSuggested = 0, worstDefault = 0;
  for (size_t i = 0; i < others.size(); ++i) {
    for (const Orb orb : {Orb::Health, Orb::Mana}) {
      const double want = 100 * (orb == Orb::Health ? truth[i].health : truth[i].mana);
      const auto& range = (orb == Orb::Health ? health : mana)->range;
      const auto& o = others[i].orb(orb);
      const double got = 100 * calibrate::acceptedShare(o.slice.hsv, range);
      EXPECT_NEAR(got, want, 1.0) << "frame " << i << (orb == Orb::Health ? " health" : " mana");
      worstSuggested = std::max(worstSuggested, std::fabs(got - want));
      worstDefault = std::max(worstDefault, std::fabs(100 * o.current - want));
    }
  }
  EXPECT_GT(worstDefault, 10.0) << "the frames should be hard for the default ranges";
  std::printf("worst error: default ranges %.2f points, suggested %.2f\n", worstDefault,
              worstSuggested);
}

}  // namespace
