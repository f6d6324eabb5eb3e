#include "d2r/calibrate/suggest.h"
#include "d2r/calibrate/calibrate_frames.h"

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

// A strip 10 pixels wide and 40 rows high filled to `fill` of its rows: glass rows above,
// liquid rows below with a paler surface row on top, each row's pixels taken in turn from
// its kind's values.
std::vector<PackedHSV> strip(double fill, const std::vector<PackedHSV>& glass,
                             const std::vector<PackedHSV>& liquid,
                             const std::vector<PackedHSV>& surface, size_t& k) {
  constexpr int kRows = 40, kWidth = 10;
  const int top = kRows - static_cast<int>(std::lround(fill * kRows));
  std::vector<PackedHSV> px;
  for (int y = 0; y < kRows; ++y) {
    const auto& from = y < top ? glass : y == top ? surface : liquid;
    for (int x = 0; x < kWidth; ++x) px.push_back(from[k++ % from.size()]);
  }
  return px;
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
      {"glass as saturated, darker", 110, 180, 10, 40, 1, 62, 41, 90},
      {"glass paler, as bright as the dark liquid", 0, 30, 10, 120, 31, 62, 0, 90},
  };
  for (const Case& c : cases) {
    std::vector<PackedHSV> glass, liquid, surface;
    block(glass, c.glassS0, c.glassS1, c.glassV0, c.glassV1, red);
    block(liquid, 140, 250, 90, 230, red);
    block(surface, 61, 75, 200, 240, red);
    std::vector<std::vector<PackedHSV>> frames;
    size_t k = 0;
    const double fills[] = {0.0, 0.2, 0.35, 0.5, 0.65, 0.8, 1.0};
    for (const double fill : fills) {
      frames.push_back(strip(fill, glass, liquid, surface, k));
    }
    std::vector<d2r::calibrate::StripView> strips;
    for (const auto& f : frames) strips.push_back({f, 10});
    const auto s = d2r::calibrate::suggestRange(strips);
    ASSERT_TRUE(s) << c.name;
    const d2r::vision::ColorRange& r = s->range;
    EXPECT_EQ(s->breaking, 0) << c.name;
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
    // Every strip reads its fill, the surface line with the liquid.
    for (size_t i = 0; i < strips.size(); ++i) {
      EXPECT_DOUBLE_EQ(*d2r::calibrate::readStrip(strips[i], r), std::lround(fills[i] * 40) / 40.0)
          << c.name << " fill " << fills[i];
    }
  }
}

TEST(Suggest, NothingToSuggestWithoutPixelsOrLiquid) {
  const d2r::calibrate::StripView none[] = {{}, {}};
  EXPECT_FALSE(d2r::calibrate::suggestRange(none));
  EXPECT_FALSE(
      d2r::calibrate::suggestRange(std::span<const d2r::calibrate::FrameStats>{}, Orb::Health));
  // Only glass: no line has liquid under it.
  std::vector<PackedHSV> glass(400, PackedHSV{0, 0, 30});
  const d2r::calibrate::StripView greys[] = {{glass, 10}, {glass, 10}};
  EXPECT_FALSE(d2r::calibrate::suggestRange(greys));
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
      const double got = 100 * d2r::calibrate::acceptedShare(o.strip.hsv, range);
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

namespace {

// Realistic sets: the liquid as dark at the bottom as the glass, pale streaks, dark frames,
// bright objects, lossy capture. Calibrated on 10 frames of one seed, the suggestion reads
// 8 frames of another within 1.5 points, each frame without an object over that strip (no
// range can tell an object of the liquid's hue from liquid).
TEST(Suggest, RealisticSetsReadOtherFramesWithinOneAndAHalfPoints) {
  for (const uint64_t seed : {2u, 4u, 7u}) {
    std::vector<gensample::Truth> calTruth, truth;
    const auto cal = measure(gensample::spreadFrames(10, seed, true), calTruth);
    const auto set = gensample::randomFrames(8, 100 + seed, true);
    const auto others = measure(set, truth);
    ASSERT_EQ(others.size(), set.size());
    for (const Orb orb : {Orb::Health, Orb::Mana}) {
      const auto s = d2r::calibrate::suggestRange(cal, orb);
      ASSERT_TRUE(s) << seed;
      for (size_t i = 0; i < others.size(); ++i) {
        const auto objects = gensample::extrasOf(set[i]).objects;
        if (!objects.empty() && objects.front().health == (orb == Orb::Health)) continue;
        const double want = 100 * (orb == Orb::Health ? truth[i].health : truth[i].mana);
        const double got = 100 * d2r::calibrate::acceptedShare(others[i][orb].strip.hsv, s->range);
        EXPECT_NEAR(got, want, 1.5)
            << "seed " << seed << " frame " << i << (orb == Orb::Health ? " health" : " mana");
      }
    }
  }
}

}  // namespace
