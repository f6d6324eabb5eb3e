#include "d2r/calibrate/suggest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "d2r/gensample/frames.h"
#include "d2r/plugin/calibration.h"

namespace {

using d2r::calibrate::Orb;
using d2r::calibrate::PackedHSV;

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
    const auto b = d2r::calibrate::hueBounds(c.lo, c.hi);
    EXPECT_EQ(b.lower, c.lower) << c.lo << "-" << c.hi;
    EXPECT_EQ(b.upper, c.upper) << c.lo << "-" << c.hi;
  }
}

// Pixels of every S and V in a block, with hues taken in turn from `hues`.
void block(std::vector<PackedHSV>& px, int s0, int s1, int v0, int v1,
           const std::vector<int>& hues) {
  size_t k = 0;
  for (int s = s0; s <= s1; ++s) {
    for (int v = v0; v <= v1; ++v) {
      px.push_back({static_cast<uint16_t>(hues[k++ % hues.size()]), static_cast<uint8_t>(s),
                    static_cast<uint8_t>(v)});
    }
  }
}

TEST(Suggest, SplitsTheGlassFromTheLiquidAndWrapsARedHueSpan) {
  // Red hues on both sides of 0. Glass dark and saturated like the liquid, or dark and pale;
  // the liquid bright, with a paler surface line.
  const std::vector<int> red = {351, 353, 355, 357, 359, 0, 2, 4, 6, 8};
  struct Case {
    const char* name;
    int glassS0, glassS1, glassV0, glassV1;
    int wantLowS, wantHighS, wantLowV, wantHighV;  // the bounds must fall in these
  };
  const Case cases[] = {
      {"glass as saturated, darker", 110, 180, 10, 40, 1, 60, 41, 90},
      {"glass paler, as bright as the dark liquid", 0, 30, 10, 120, 31, 60, 0, 90},
  };
  for (const Case& c : cases) {
    std::vector<PackedHSV> px;
    block(px, c.glassS0, c.glassS1, c.glassV0, c.glassV1, red);
    const size_t glass = px.size();
    block(px, 140, 250, 90, 230, red);
    block(px, 61, 75, 200, 240, red);  // the surface line
    const d2r::calibrate::HSVCounts counts = d2r::calibrate::HSVCounts::of(px);
    const d2r::calibrate::HSVCounts* strips[] = {&counts};
    const auto s = d2r::calibrate::suggestRange(strips);
    ASSERT_TRUE(s) << c.name;
    const d2r::vision::ColorRange& r = s->range;
    EXPECT_EQ(s->liquid, static_cast<int64_t>(px.size() - glass)) << c.name;
    EXPECT_GE(r.LowerS, c.wantLowS) << c.name;
    EXPECT_LE(r.LowerS, c.wantHighS) << c.name;
    EXPECT_GE(r.LowerV, c.wantLowV) << c.name;
    EXPECT_LE(r.LowerV, c.wantHighV) << c.name;
    EXPECT_EQ(s->arcLow, 351) << c.name;
    EXPECT_EQ(s->arcHigh, 368) << c.name;
    EXPECT_GT(r.UpperH, 368) << c.name << ": wraps, with a margin";
    EXPECT_LT(r.LowerH, 351) << c.name;
    EXPECT_EQ(r.UpperS, 255);
    EXPECT_EQ(r.UpperV, 255);
  }
}

TEST(Suggest, NothingToSuggestWithoutPixels) {
  const d2r::calibrate::HSVCounts none;
  const d2r::calibrate::HSVCounts* strips[] = {&none};
  EXPECT_FALSE(d2r::calibrate::suggestRange(strips));
  EXPECT_FALSE(
      d2r::calibrate::suggestRange(std::span<const d2r::calibrate::FrameStats>{}, Orb::Health));
}

// Only the orbs' part of the frame is drawn: it is all the calibrator looks at.
std::vector<d2r::calibrate::FrameStats> measure(const std::vector<gensample::FrameParams>& set,
                                                std::vector<gensample::Truth>& truth) {
  const auto config = d2r::configuredRanges(d2r::DefaultConfig().Colors);
  std::vector<d2r::calibrate::FrameStats> out;
  for (const auto& p : set) {
    const gensample::Frame f = gensample::drawFrame(p, {240, 870, 1690, 1080});
    if (!f.image) continue;
    out.push_back(
        d2r::calibrate::measureFrame(*f.image, d2r::orbRegions(), config, {.globes = false}));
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
  const auto health = d2r::calibrate::suggestRange(cal, Orb::Health);
  const auto mana = d2r::calibrate::suggestRange(cal, Orb::Mana);
  ASSERT_TRUE(health && mana);
  double worstSuggested = 0, worstDefault = 0;
  for (size_t i = 0; i < others.size(); ++i) {
    for (const Orb orb : {Orb::Health, Orb::Mana}) {
      const double want = 100 * (orb == Orb::Health ? truth[i].health : truth[i].mana);
      const auto& range = (orb == Orb::Health ? health : mana)->range;
      const auto& o = others[i][orb];
      const double got = 100 * d2r::calibrate::acceptedShare(o.slice.hsv, range);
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
