#include "d2r/calibrate/calibrate_frames.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "d2r/calibrate/frame_stats.h"
#include "d2r/gensample/frames.h"
#include "d2r/plugin/calibration.h"
#include "d2r/plugin/config.h"
#include "d2r/testing/image_testing.h"

namespace {

using d2r::calibrate::Orb;
using d2r::calibrate::OrbRanges;
using d2r::calibrate::SetCalibration;
using d2r::calibrate::SetFrame;

constexpr d2r::image::Rectangle kOrbs = {240, 870, 1690, 1080};  // all the calibrator reads

OrbRanges configured() { return d2r::configuredRanges(d2r::DefaultConfig().Colors); }

struct Measured {
  std::vector<d2r::calibrate::FrameStats> stats;
  std::vector<gensample::Truth> truth;
  std::vector<gensample::Extras> extras;
};

Measured measure(const std::vector<gensample::FrameParams>& set, const OrbRanges& read) {
  Measured m;
  for (const auto& p : set) {
    const gensample::Frame f = gensample::drawFrame(p, kOrbs);
    m.stats.push_back(d2r::calibrate::measureFrame(*f.image, d2r::orbRegions(), read));
    m.truth.push_back(f.truth);
    m.extras.push_back(gensample::extrasOf(p));
  }
  return m;
}

SetCalibration calibrate(const std::vector<d2r::calibrate::FrameStats>& stats) {
  std::vector<SetFrame> set;
  for (const auto& s : stats) {
    SetFrame f;
    f.stats = &s;
    f.name = "f";
    f.name += std::to_string(set.size());
    set.push_back(std::move(f));
  }
  return d2r::calibrate::calibrateFrames(set);
}

d2r::calibrate::FrameStats measureImage(const d2r::image::Image& img) {
  return d2r::calibrate::measureFrame(img, d2r::orbRegions(), configured());
}

// A loading screen (all black), a capture whose alpha is 0 everywhere and a blank frame of one
// colour are named and left out: the other frames' fill lines, readings and verdict are those
// of the set without them.
TEST(CalibrateFrames, FramesOfAnotherKindAreNamedAndMoveNothing) {
  const Measured m = measure(gensample::spreadFrames(10, 3, true), configured());
  d2r::image::StoredImage::Layout clear;
  clear.format = {d2r::image::ColorType::RGBA, 8};
  clear.rect = kOrbs;
  const auto transparent = d2r::image::testing::makeStored(clear, [](int64_t, int64_t, int i) {
    return static_cast<uint8_t>(i == 3 ? 0 : 90);  // colour without coverage
  });
  std::vector<d2r::calibrate::FrameStats> with = m.stats;
  with.insert(with.begin() + 4, measureImage(*d2r::image::testing::solid(kOrbs, {0, 0, 0})));
  with.push_back(measureImage(*transparent));
  with.push_back(measureImage(*d2r::image::testing::solid(kOrbs, {40, 90, 160})));
  const SetCalibration plain = calibrate(m.stats), mixed = calibrate(with);
  ASSERT_EQ(mixed.use.size(), 13u);
  EXPECT_EQ(mixed.use[4].notGame.value_or(""), "is black where the orbs are (a loading screen?)");
  EXPECT_EQ(mixed.use[11].notGame.value_or(""),
            "is transparent where the orbs are (no game in it)");
  EXPECT_EQ(mixed.use[12].notGame.value_or(""),
            "shows one flat colour where the orbs are (no game in it)");
  for (size_t i = 0; i < m.stats.size(); ++i) {
    const size_t k = i < 4 ? i : i + 1;
    EXPECT_TRUE(mixed.use[k].used());
    for (const Orb o : {Orb::Health, Orb::Mana}) {
      EXPECT_EQ(mixed.readings[k][o].fillLine, plain.readings[i][o].fillLine) << i;
      EXPECT_EQ(mixed.readings[k][o].suggested, plain.readings[i][o].suggested) << i;
      EXPECT_EQ(mixed.readings[k][o].flagged, plain.readings[i][o].flagged) << i;
    }
  }
  for (const Orb o : {Orb::Health, Orb::Mana}) {
    EXPECT_EQ(mixed.trust[o].trusted, plain.trust[o].trusted);
    EXPECT_EQ(mixed.trust[o].words(), plain.trust[o].words());
  }
}

// Two frames saved three times each are two frames: the verdict says so ("only 2 frames"),
// the copies name their first, and their lines stand where the first's do.
TEST(CalibrateFrames, ACopiedSetIsJudgedAsItsFrames) {
  for (const size_t n : {size_t{2}, size_t{6}}) {
    const Measured m = measure(gensample::spreadFrames(static_cast<int>(n), 4, true), configured());
    std::vector<d2r::calibrate::FrameStats> copied;
    for (int round = 0; round < 3; ++round)
      copied.insert(copied.end(), m.stats.begin(), m.stats.end());
    const SetCalibration once = calibrate(m.stats), thrice = calibrate(copied);
    for (size_t i = 0; i < copied.size(); ++i) {
      EXPECT_EQ(thrice.use[i].sameAs, i < n ? std::nullopt : std::optional<size_t>(i % n)) << i;
      for (const Orb o : {Orb::Health, Orb::Mana}) {
        EXPECT_EQ(thrice.readings[i][o].fillLine, once.readings[i % n][o].fillLine) << i;
      }
    }
    for (const Orb o : {Orb::Health, Orb::Mana}) {
      EXPECT_EQ(thrice.trust[o].words(), once.trust[o].words()) << n;
      ASSERT_EQ(thrice.suggested[o].has_value(), once.suggested[o].has_value());
      if (once.suggested[o]) {
        EXPECT_EQ(thrice.suggested[o]->range, once.suggested[o]->range);
      }
    }
    if (n == 2) {
      ASSERT_FALSE(thrice.trust.health.reasons.empty());
      EXPECT_EQ(thrice.trust.health.reasons[0].kind, d2r::calibrate::ReasonKind::TooFewFrames);
      EXPECT_EQ(thrice.trust.health.reasons[0].count, 2u);
    }
  }
}

// Calibrated on frames none of which is dark, the suggestion still reads the dark frames that
// come later (brightness 0.7, the liquid's lowest rows near the glass's V) at the floor: the
// surface line's two rows (1.38 points) and a few pixels, where a range chosen for these
// frames alone read such frames' health up to 8 points off.
TEST(CalibrateFrames, ADarkFrameToComeReadsAtTheFloor) {
  std::vector<gensample::FrameParams> cal = gensample::spreadFrames(10, 691, true);
  for (auto& p : cal) p.brightness = std::max(p.brightness, 0.95);
  std::vector<gensample::FrameParams> dark = gensample::randomFrames(8, 2691, true);
  for (auto& p : dark) p.brightness = 0.7;
  const SetCalibration c = calibrate(measure(cal, configured()).stats);
  ASSERT_TRUE(c.suggested.health && c.suggested.mana);
  const Measured later = measure(dark, {c.suggested.health->range, c.suggested.mana->range});
  for (size_t i = 0; i < dark.size(); ++i) {
    if (!later.extras[i].objects.empty()) continue;  // no range can know of those
    EXPECT_NEAR(100 * later.stats[i].health.current, 100 * later.truth[i].health, 1.6) << i;
    EXPECT_NEAR(100 * later.stats[i].mana.current, 100 * later.truth[i].mana, 1.6) << i;
  }
}

// Read with a suggestion, every frame that it misreads by more than 1.5 points against the
// truth is flagged (its reading stands off its fill line), and few well-read frames are.
TEST(CalibrateFrames, TheFlagCatchesTheMisreads) {
  const SetCalibration c =
      calibrate(measure(gensample::spreadFrames(10, 653, true), configured()).stats);
  ASSERT_TRUE(c.suggested.health && c.suggested.mana);
  const Measured later = measure(gensample::randomFrames(24, 2653, true),
                                 {c.suggested.health->range, c.suggested.mana->range});
  const SetCalibration read = calibrate(later.stats);
  size_t misread = 0, alarms = 0;
  for (size_t i = 0; i < later.stats.size(); ++i) {
    for (const Orb o : {Orb::Health, Orb::Mana}) {
      const double error = 100 * (later.stats[i][o].current -
                                  (o == Orb::Health ? later.truth[i].health : later.truth[i].mana));
      if (std::fabs(error) > 1.5) {
        ++misread;
        EXPECT_TRUE(read.readings[i][o].currentFlagged) << i << " reads " << error << " off";
      } else {
        alarms += read.readings[i][o].currentFlagged ? 1 : 0;
      }
    }
  }
  EXPECT_GT(misread, 0u);  // the set has frames to catch
  EXPECT_LE(alarms, 2u);
}

// The frame's pixels through a gamma (v' = 255 (v / 255)^gamma), as a capture path of another
// tone gives them.
std::unique_ptr<d2r::image::StoredImage> toned(const d2r::image::StoredImage& src, double gamma) {
  std::array<uint8_t, 256> lut{};
  for (size_t v = 0; v < lut.size(); ++v)
    lut[v] = static_cast<uint8_t>(std::lround(255 * std::pow(static_cast<double>(v) / 255, gamma)));
  d2r::image::StoredImage::Layout l;
  l.format = {d2r::image::ColorType::RGB, 8};
  l.rect = kOrbs;
  const int64_t x0 = src.bounds().x0;
  return d2r::image::testing::makeStored(l, [&](int64_t x, int64_t y, int i) {
    return lut[src.row(y)[static_cast<size_t>(x - x0) * 3 + static_cast<size_t>(i)]];
  });
}

// A frame of another tone, which the suggestion and the range from the others both read far
// off its fill line, is named; sets of one tone are not touched, those whose frames stand off
// their lines only for an object over the strip (seeds 5 and 8) among them. The orbs named are
// those the gamma drives out of every range (at 0.8-1.25 these frames still read at the floor).
TEST(CalibrateFrames, AFrameOfAnotherToneIsNamed) {
  struct Case {
    uint64_t seed;
    double gamma;  // of frame f3; 1: none
    bool health, mana;
  };
  const Case cases[] = {{3, 1, false, false},   {5, 1, false, false},    {8, 1, false, false},
                        {3, 0.6, false, true},  {653, 0.6, false, true}, {3, 2.2, true, true},
                        {691, 2.2, true, false}};
  for (const Case& c : cases) {
    const auto set = gensample::spreadFrames(10, c.seed, true);
    std::vector<d2r::calibrate::FrameStats> stats;
    for (size_t k = 0; k < set.size(); ++k) {
      const gensample::Frame f = gensample::drawFrame(set[k], kOrbs);
      stats.push_back(k == 3 && c.gamma != 1 ? measureImage(*toned(*f.image, c.gamma))
                                             : measureImage(*f.image));
    }
    const SetCalibration cal = calibrate(stats);
    for (const Orb o : {Orb::Health, Orb::Mana}) {
      std::vector<std::string> named;
      for (const auto& r : cal.trust[o].reasons) {
        if (r.kind == d2r::calibrate::ReasonKind::NoRangeReads) named = r.frames;
      }
      const bool want = o == Orb::Health ? c.health : c.mana;
      EXPECT_EQ(named, want ? std::vector<std::string>{"f3"} : std::vector<std::string>{})
          << "seed " << c.seed << ", gamma " << c.gamma << ", " << d2r::calibrate::orbName(o);
    }
  }
}

// An object over a third of a low liquid is not another tone: the frame reads far off its fill
// line (the line sees the liquid's level, the reading the pixels the object leaves), but the
// rest of its liquid is as the others' (a mean over the rows took the object's saturation in
// and named it, and the health suggestion of 500 frames went untrusted for it).
TEST(CalibrateFrames, AnObjectOverMuchOfALowLiquidIsNotAnotherTone) {
  std::vector<gensample::FrameParams> set = gensample::spreadFrames(10, 3, true);
  set[3] = gensample::spreadFrames(500, 3, true)[164];  // truth 23.2 %, fill line 30.6 %
  ASSERT_EQ(gensample::extrasOf(set[3]).objects.size(), 1u);
  std::vector<d2r::calibrate::FrameStats> stats;
  for (const gensample::FrameParams& p : set) {
    stats.push_back(measureImage(*gensample::drawFrame(p, kOrbs).image));
  }
  const SetCalibration cal = calibrate(stats);
  for (const auto& r : cal.trust[Orb::Health].reasons) {
    EXPECT_NE(r.kind, d2r::calibrate::ReasonKind::NoRangeReads) << r.text();
  }
}

}  // namespace
