#include "d2r/calibrate/fill_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "d2r/calibrate/frame_stats.h"
#include "d2r/gensample/frames.h"
#include "d2r/plugin/calibration.h"
#include "d2r/plugin/config.h"

namespace {

using d2r::calibrate::Orb;

struct Measured {
  std::vector<d2r::calibrate::FrameStats> stats;
  std::vector<gensample::Truth> truth;
  std::vector<bool> object;  // a bright object over one of its strips
};

// Only the orbs' part of the frame is drawn: it is all the calibrator looks at.
Measured measure(const std::vector<gensample::FrameParams>& set) {
  const auto config = d2r::configuredRanges(d2r::DefaultConfig().Colors);
  Measured m;
  for (const auto& p : set) {
    const gensample::Frame f = gensample::drawFrame(p, {240, 870, 1690, 1080});
    if (!f.image) continue;
    m.stats.push_back(
        d2r::calibrate::measureFrame(*f.image, d2r::orbRegions(), config, {.globes = false}));
    m.truth.push_back(f.truth);
    m.object.push_back(!gensample::extrasOf(p).objects.empty());
  }
  return m;
}

// The fill line of every frame, from the frames alone, against the truth: within 2 points on
// every plain frame and every realistic one without an object over its strip. Realistic sets
// of a few seeds: their pale streaks over the glass, dark frames and lossy ones.
TEST(FillLine, StandsWhereTheTruthSaysOnEveryFrame) {
  struct Case {
    std::string name;
    std::vector<gensample::FrameParams> set;
  };
  auto both = [](std::vector<gensample::FrameParams> a,
                 const std::vector<gensample::FrameParams>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<Case> cases = {
      {"plain", both(gensample::spreadFrames(6, 1), gensample::randomFrames(8, 2))},
      {"realistic",
       both(gensample::spreadFrames(6, 3, true), gensample::randomFrames(10, 4, true))},
  };
  for (const uint64_t seed : {6, 7}) {
    cases.push_back(
        {"realistic seed " + std::to_string(seed), gensample::randomFrames(8, seed, true)});
  }
  for (const Case& c : cases) {
    const Measured m = measure(c.set);
    ASSERT_EQ(m.stats.size(), c.set.size());
    for (const Orb orb : {Orb::Health, Orb::Mana}) {
      std::vector<d2r::calibrate::StripView> strips;
      for (const auto& s : m.stats) strips.push_back(s[orb].stripView());
      const d2r::calibrate::FillLines lines = d2r::calibrate::fillLines(strips);
      ASSERT_TRUE(lines.model) << c.name;
      EXPECT_LT(lines.model->glass.meanV, lines.model->liquid.meanV);
      for (size_t i = 0; i < strips.size(); ++i) {
        if (m.object[i]) continue;
        ASSERT_TRUE(lines.lines[i]);
        const double want = orb == Orb::Health ? m.truth[i].health : m.truth[i].mana;
        EXPECT_NEAR(100 * lines.lines[i]->share(), 100 * want, 2.0)
            << c.name << " frame " << i << (orb == Orb::Health ? " health" : " mana");
      }
    }
  }
}

TEST(FillLine, BestSplitOfTheRowsWithoutEvidenceInTheMiddle) {
  d2r::calibrate::RowModel m;
  m.glass = {100, 30};
  m.liquid = {200, 150};
  m.spread = {100, 900, 0};
  const d2r::calibrate::RowLevel g{100, 30}, l{200, 150}, unsure{150, 90};
  // Paler than the glass and brighter: a streak, glass. Paler than the liquid and brighter:
  // the surface on top of it (also over no liquid at all), not a streak under the liquid.
  // A row blurred between them by lossy capture does not cut the surface off.
  const d2r::calibrate::RowLevel streak{50, 60}, surface{110, 200}, blurred{140, 40};
  struct Case {
    std::vector<d2r::calibrate::RowLevel> rows;
    int64_t liquidRows, misfit;
  };
  const Case cases[] = {
      {{g, g, g, l, l}, 2, 0},
      {{l, l, l}, 3, 0},
      {{g, g}, 0, 0},
      {{g, l, g, g, l, l}, 2, 1},  // one odd row above the line
      {{g, unsure, unsure, l}, 2, 0},
      {{g, streak, streak, g, l}, 1, 0},
      {{g, streak, surface, surface, l, l}, 4, 0},
      {{g, g, surface, surface}, 2, 0},
      {{g, surface, surface, blurred, l, l}, 5, 0},
      {{g, surface, surface, surface, surface, l}, 4, 0},  // the surface is a few rows at most
      {{g, l, streak, l}, 3, 1},
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    const d2r::calibrate::FillLine f = d2r::calibrate::fillLine(c.rows, m);
    EXPECT_EQ(f.liquidRows, c.liquidRows) << &c - cases;
    EXPECT_EQ(f.misfitRows, c.misfit) << &c - cases;
  }
  // Row medians: a few odd pixels in a row do not move it.
  std::vector<d2r::calibrate::PackedHSV> px(20, {0, 200, 150});
  px[3] = {0, 10, 250};
  px[14] = {0, 5, 255};
  const auto rows = d2r::calibrate::rowLevels({px, 10});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].S, 200);
  EXPECT_EQ(rows[1].V, 150);
}

}  // namespace

namespace {

// Two kinds of row, glass and liquid, and a strip of 145 rows: glass over `liquidRows` of liquid.
const d2r::calibrate::RowLevel kGlass{120, 40}, kLiquid{220, 130};
d2r::calibrate::RowModel twoKinds() {
  d2r::calibrate::RowModel model;
  model.glass = {kGlass.S, kGlass.V};
  model.liquid = {kLiquid.S, kLiquid.V};
  return model;
}
std::vector<d2r::calibrate::RowLevel> glassOver(int liquidRows) {
  std::vector<d2r::calibrate::RowLevel> rows(145, kGlass);
  for (int i = 145 - liquidRows; i < 145; ++i) rows[static_cast<size_t>(i)] = kLiquid;
  return rows;
}

// The line is the top of the liquid that rises from the strip's bottom: rows that look like
// liquid above a stretch of glass (an object over the glass, a spell's glow) do not lift it,
// and dark rows at the very bottom (the liquid's shading) do not lower it.
TEST(FillLine, StandsOnTheLiquidNotOnWhatIsAboveTheGlass) {
  const d2r::calibrate::RowModel model = twoKinds();
  const d2r::calibrate::RowLevel dark{200, 45};
  struct Case {
    const char* name;
    int objectTop, objectRows;  // rows from the top; 0 rows: none
    int darkRows;               // at the bottom
    int64_t want;
  };
  const Case cases[] = {
      {"plain", 0, 0, 0, 60},
      {"object over the glass", 20, 30, 0, 60},
      {"object touching the liquid", 60, 25, 0, 85},
      {"dark bottom rows", 0, 0, 4, 60},
  };
  for (const Case& c : cases) {
    std::vector<d2r::calibrate::RowLevel> rows = glassOver(60);
    for (int i = 145 - c.darkRows; i < 145; ++i) rows[static_cast<size_t>(i)] = dark;
    for (int i = c.objectTop; i < c.objectTop + c.objectRows; ++i) {
      rows[static_cast<size_t>(i)] = kLiquid;
    }
    EXPECT_EQ(d2r::calibrate::fillLine(rows, model).liquidRows, c.want) << c.name;
  }
}

// A bright object (a cursor, a spell's glow) ends the liquid under it when what is over it is
// not liquid; with liquid going on over it, it is inside the liquid, and the line stays at the
// liquid's level, the object's rows marked for its pixels to be left out.
TEST(FillLine, ABrightObjectEndsTheLiquidOnlyWhereNoLiquidGoesOnOverIt) {
  const d2r::calibrate::RowModel model = twoKinds();
  const d2r::calibrate::RowLevel bright{150, 240};
  struct Case {
    const char* name;
    int liquidRows, objectTop, objectRows;  // the object's rows from the top
    int64_t want, wantObjectTop, wantObjectEnd;
  };
  const Case cases[] = {
      // The surface's reach (a lossy frame's blurred row) takes in 3 of the object's rows.
      {"on the liquid's surface", 60, 73, 12, 60 + 3, 0, 0},
      {"inside the liquid", 100, 110, 12, 100, 110, 122},
      {"at the very bottom of a full orb", 140, 130, 12, 140, 130, 142},
      {"under a few liquid rows only", 60, 88, 12, 145 - 100 + 3, 0, 0},
      // Glass between the object and the liquid: the liquid is what lies under the glass.
      {"over the glass of a nearly empty orb", 2, 80, 42, 2, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<d2r::calibrate::RowLevel> rows = glassOver(c.liquidRows);
    for (int i = c.objectTop; i < c.objectTop + c.objectRows; ++i) {
      rows[static_cast<size_t>(i)] = bright;
    }
    const d2r::calibrate::FillLine f = d2r::calibrate::fillLine(rows, model);
    EXPECT_EQ(f.liquidRows, c.want) << c.name;
    EXPECT_EQ(f.objectTop, c.wantObjectTop) << c.name;
    EXPECT_EQ(f.objectEnd, c.wantObjectEnd) << c.name;
  }
}

// On drawn frames with a bright object over the health strip, among nine others of their
// seed: the line stands at what the object leaves of the liquid.
TEST(FillLine, ABrightObjectOverTheStripLeavesTheLineAtTheLiquid) {
  struct Case {
    const char* name;
    uint64_t seed;
    size_t frame;  // of spreadFrames(100, seed, true)
  };
  const Case cases[] = {
      {"low in a nearly full orb (truth 92.4 %; the line stood at 3.6 %)", 4, 97},
      {"over the glass of an empty orb (truth 0.7 %; the line stood at 17.5 %)", 1, 1},
      // Of the glass's saturation, the object's rows look like glass: no break in the liquid.
      {"inside the liquid, of the glass's saturation (truth 63.5 %; the line stood at 10.4 %)", 6,
       76},
  };
  for (const Case& c : cases) {
    std::vector<gensample::FrameParams> set = gensample::spreadFrames(10, c.seed, true);
    set[3] = gensample::spreadFrames(100, c.seed, true)[c.frame];
    ASSERT_EQ(gensample::extrasOf(set[3]).objects.size(), 1u) << c.name;
    const Measured m = measure(set);
    std::vector<d2r::calibrate::StripView> strips;
    for (const auto& s : m.stats) strips.push_back(s[Orb::Health].stripView());
    const d2r::calibrate::FillLines lines = d2r::calibrate::fillLines(strips);
    ASSERT_TRUE(lines.model && lines.lines[3]) << c.name;
    EXPECT_NEAR(100 * lines.lines[3]->share(), 100 * m.truth[3].health, 1.0) << c.name;
  }
}

}  // namespace
