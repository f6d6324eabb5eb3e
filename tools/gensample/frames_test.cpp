/*
 * Checks the frame drawing of gensample: the sample against its PNG, partial drawing against whole
 * frames, and the parameter sets used for calibration. Most tests fill a FrameParams, draw it once
 * or twice and compare pixels through samePixels, or compare the reported truth with fractions of
 * 145 strip rows. The tests share no state, so they can run in any order.
 */
#include "d2r/gensample/frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "d2r/image/image_file.h"
#include "d2r/testing/files.h"

namespace {

// Compares row by row over r, whose x1 and y1 are exclusive. A rectangle with no rows compares
// equal, so callers must pass a real area.
bool samePixels(const d2r::image::Image& a, const d2r::image::Image& b,
                const d2r::image::Rectangle& r) {
  // Three bytes per pixel, one row at a time. The comparison uses the pointers rgb8Row returns,
  // not these buffers directly.
  std::vector<uint8_t> sa(static_cast<size_t>(r.width()) * 3), sb(sa.size());
  for (int64_t y = r.y0; y < r.y1; ++y) {
    if (std::memcmp(a.rgb8Row(y, r.x0, r.x1, sa.data()), b.rgb8Row(y, r.x0, r.x1, sb.data()),
                    sa.size()) != 0) {
      return false;
    }
  }
  return true;
}

// The bundled screenshot is what drawSample draws, pixel for pixel.
TEST(Frames, SampleIsTheBundledScreenshot) {
  const auto file = d2r::image::loadImage(D2R_SAMPLE);
  ASSERT_TRUE(file.ok()) << file.status().message();
  const gensample::Frame f = gensample::drawSample();
  ASSERT_TRUE(f.image);
  EXPECT_EQ(f.image->bounds(), file.value()->bounds());
  EXPECT_TRUE(samePixels(*f.image, *file.value(), file.value()->bounds()));
  EXPECT_DOUBLE_EQ(f.truth.health, 102.0 / 145);
  EXPECT_DOUBLE_EQ(f.truth.mana, 58.0 / 145);
}

// The working copy's sample is the one gensample draws, byte for byte; the other tests read
// the pristine copy the build draws (D2R_SAMPLE), so this is the only one a replaced file fails.
TEST(Frames, WorkingCopysSampleIsTheBundledOne) {
  const std::string tracked = d2r::testing::slurp(D2R_SOURCE_DIR "/testdata/d2r_1080p.png");
  const std::string drawn = d2r::testing::slurp(D2R_SAMPLE);
  // Two empty strings would compare equal, so an empty drawn sample has to stop the test here.
  ASSERT_FALSE(drawn.empty());
  // Comparing inside EXPECT_TRUE keeps the raw PNG bytes out of the failure message; the sizes are
  // printed instead.
  EXPECT_TRUE(tracked == drawn) << "testdata/d2r_1080p.png is not the bundled sample ("
                                << tracked.size() << " bytes, the sample " << drawn.size()
                                << "); git checkout testdata/d2r_1080p.png";
}

// Tests draw only the orbs: those pixels are the full frame's.
TEST(Frames, APartOfAFrameIsThatPartOfTheWholeFrame) {
  gensample::FrameParams p;
  p.healthFill = 0.3;
  p.manaFill = 0.9;
  p.brightness = 1.2;
  p.hueShift = -4;
  p.seed = 5;
  const d2r::image::Rectangle part{240, 870, 1690, 1080};
  const gensample::Frame whole = gensample::drawFrame(p);
  const gensample::Frame some = gensample::drawFrame(p, part);
  ASSERT_TRUE(whole.image && some.image);
  // The partial image keeps the whole frame's coordinates, so one rectangle addresses both.
  EXPECT_TRUE(samePixels(*whole.image, *some.image, part));
  EXPECT_DOUBLE_EQ(whole.truth.health, some.truth.health);
}

// The world's detail is only the world's: the orbs, the strips and the truth stay as they are.
TEST(Frames, WorldDetailChangesOnlyTheWorld) {
  gensample::FrameParams p;
  p.healthFill = 0.6;
  p.realistic = true;
  p.seed = 9;
  const d2r::image::Rectangle globes{240, 870, 1690, 1080};
  const gensample::Frame smooth = gensample::drawFrame(p, globes);
  // Only this field differs between the two draws, so any changed pixel comes from it.
  p.worldDetail = 1;
  const gensample::Frame detailed = gensample::drawFrame(p, globes);
  ASSERT_TRUE(smooth.image && detailed.image);
  for (const auto& strip : {d2r::kHealthSlice.rect, d2r::kManaSlice.rect}) {
    EXPECT_TRUE(samePixels(*smooth.image, *detailed.image, strip));
  }
  EXPECT_TRUE(samePixels(*smooth.image, *detailed.image, {360, 915, 480, 1035}));  // in the orb
  // Without this expected difference, the equalities above would also pass if worldDetail did
  // nothing.
  EXPECT_FALSE(samePixels(*smooth.image, *detailed.image, {240, 870, 300, 900}));  // the world
  EXPECT_DOUBLE_EQ(smooth.truth.health, detailed.truth.health);
  EXPECT_DOUBLE_EQ(smooth.truth.mana, detailed.truth.mana);
}

TEST(Frames, TruthIsTheShareOfStripRowsUnderTheLiquid) {
  struct Case {
    double fill, truth;
  };
  // Fills are clamped to 0..1 and land on whole rows: 0.5 * 145 = 72.5 gives 73, and 0.01 * 145 =
  // 1.45 gives 1.
  const Case cases[] = {{0, 0}, {1, 1}, {0.5, 73.0 / 145}, {-1, 0}, {2, 1}, {0.01, 1.0 / 145}};
  for (const Case& c : cases) {
    gensample::FrameParams p;
    p.healthFill = c.fill;
    p.manaFill = 1 - c.fill;
    // One pixel is enough, because the truth does not depend on which part is drawn.
    const auto f = gensample::drawFrame(p, {0, 0, 1, 1});
    EXPECT_DOUBLE_EQ(f.truth.health, c.truth) << c.fill;
  }
}

TEST(Frames, SpreadSetsGoFromEmptyToFullRandomOnesStayInTheirSpans) {
  const auto spread = gensample::spreadFrames(5, 3);
  ASSERT_EQ(spread.size(), 5u);
  EXPECT_EQ(spread.front().healthFill, 0.0);
  EXPECT_EQ(spread.back().healthFill, 1.0);
  EXPECT_EQ(spread.front().manaFill, 1.0);
  // Both start outside the expected 0.7 to 1.3, so the first frame replaces them.
  double darkest = 2, brightest = 0;
  for (const auto& p : spread) {
    darkest = std::min(darkest, p.brightness);
    brightest = std::max(brightest, p.brightness);
  }
  EXPECT_DOUBLE_EQ(darkest, 0.7);
  EXPECT_DOUBLE_EQ(brightest, 1.3);
  for (const auto& p : gensample::randomFrames(50, 4)) {
    EXPECT_GE(p.healthFill, 0.0);
    // A random fill stays below 1, while brightness may reach both of its ends.
    EXPECT_LT(p.healthFill, 1.0);
    EXPECT_GE(p.brightness, 0.7);
    EXPECT_LE(p.brightness, 1.3);
    EXPECT_LE(std::abs(p.hueShift), 6.0);
  }
}

}  // namespace
