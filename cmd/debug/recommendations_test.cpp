/*
 * Checks the range proposal at three levels: the margin and clamp arithmetic on hand-made pixels,
 * the printed block for a single globe, and the whole section on a full-size frame. The printing
 * tests draw an image, capture what is written to a FILE and compare the complete text, so a
 * changed word, blank line or number fails them. Pixels are chosen by their RGB channels but the
 * range is built from HSV, so the expected counts and ranges are worked out separately.
 */
#include "recommendations.h"

#include <gtest/gtest.h>

#include <vector>

#include "d2r/debug/report.h"
#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"

namespace debug {
namespace {

using namespace d2r::testing;
using namespace d2r::image::testing;

TEST(RecommendedRange, MarginsAndClamps) {
  struct Case {
    std::vector<d2r::vision::HSV> pixels;
    // Fields run lower H, S, V and then upper H, S, V, not in lower-upper pairs.
    d2r::HSVRange want;
  };
  // In the first row, hues 228-238 widen to 218-248, saturations 120-250 to 90-280 (cut to 255)
  // and values 40-240 to -10-290 (cut to 0 and 255).
  const Case cases[] = {
      // The S and V margins run into 255 and 0.
      {{{228, 120, 240}, {238, 250, 40}, {230, 200, 100}}, {218, 90, 0, 248, 255, 255}},
      // Hues either side of 0 span the plain scale: 0-360, no wrapping range.
      {{{2, 200, 200}, {355, 200, 200}}, {0, 170, 150, 360, 230, 250}},
      {{{0, 255, 255}}, {0, 225, 205, 10, 255, 255}},
      {{{100, 31, 51}}, {90, 1, 1, 110, 61, 101}},
  };
  // The last row sits just clear of the lower clamp: 31 - 30 and 51 - 50 both leave 1.
  for (const Case& c : cases) EXPECT_EQ(recommendedRange(c.pixels), c.want);
}

TEST(RecommendHealthRange, SolidRedGlobe) {
  // S and V are already 255 and the hue is 0, so the margins show only in the upper H (10), lower
  // S (225) and lower V (205).
  auto img = solid({0, 0, 20, 10}, {255, 0, 0});
  EXPECT_EQ(capture([&](std::FILE* out) {
              recommendHealthRange(out, *img, {0, 0, 20, 10});
            }),
            "\n--- Health Orb HSV Range Recommendations ---\n"
            "Found 200 red pixels in health orb region\n"
            "Recommended health HSV range: H[0-10] S[225-255] V[205-255]\n"
            "Go code: HealthFilled: HSVRange{0, 225, 205, 10, 255, 255},\n");
}

TEST(RecommendHealthRange, SelectionIsStrictOnTheEightBitChannels) {
  // Row 0: not red-ish at all (red must exceed 50 and both others). Row 1 adds one that is,
  // and two red hues on either side of 0.
  auto img = makeRGB({0, 0, 5, 2}, [](int64_t x, int64_t y) {
    // Refused in turn: 50 is not above 50, red ties with green, red ties with blue, and the last
    // two hold no red.
    const RGB row0[] = {{50, 0, 0}, {200, 200, 0}, {200, 0, 200}, {0, 0, 255}, {0, 0, 0}};
    // The first three pass, with hues 0, 354 and 5 and values 51 to 200, which widen to H 0-360
    // and V 1-250.
    const RGB row1[] = {{51, 0, 0}, {200, 0, 17}, {200, 17, 0}, {0, 0, 255}, {0, 0, 0}};
    return (y == 0 ? row0 : row1)[x];
  });
  // y1 is exclusive, so this region covers row 0 alone.
  EXPECT_EQ(capture([&](std::FILE* out) {
              recommendHealthRange(out, *img, {0, 0, 5, 1});
            }),
            "\n--- Health Orb HSV Range Recommendations ---\n"
            "No red-ish pixels found - health orb might be empty or coordinates wrong\n");
  EXPECT_EQ(capture([&](std::FILE* out) {
              recommendHealthRange(out, *img, {0, 0, 5, 2});
            }),
            "\n--- Health Orb HSV Range Recommendations ---\n"
            "Found 3 red pixels in health orb region\n"
            "Recommended health HSV range: H[0-360] S[225-255] V[1-250]\n"
            "Go code: HealthFilled: HSVRange{0, 225, 1, 360, 255, 250},\n");
}

TEST(RecommendManaRange, BlueIshPixelsAndEmptyCases) {
  auto img = makeRGB({0, 0, 4, 1}, [](int64_t x, int64_t) {
    // The first two pass; 50 misses the strict limit and the last ties blue with green.
    const RGB px[] = {{0, 0, 255}, {0, 0, 51}, {0, 0, 50}, {0, 200, 200}};
    return px[x];
  });
  EXPECT_EQ(capture([&](std::FILE* out) {
              recommendManaRange(out, *img, {0, 0, 4, 1});
            }),
            "\n--- Mana Orb HSV Range Recommendations ---\n"
            "Found 2 blue pixels in mana orb region\n"
            "Recommended mana HSV range: H[230-250] S[225-255] V[1-255]\n"
            "Go code: ManaFilled: HSVRange{230, 225, 1, 250, 255, 255},\n");
  EXPECT_EQ(capture([&](std::FILE* out) {
              // Columns 2 and 3 hold just the refused pixels, so the region overlaps the image yet
              // selects nothing.
              recommendManaRange(out, *img, {2, 0, 4, 1});
            }),
            "\n--- Mana Orb HSV Range Recommendations ---\n"
            "No blue-ish pixels found - mana orb might be empty or coordinates wrong\n");
  // Wholly outside: the header alone.
  EXPECT_EQ(capture([&](std::FILE* out) {
              recommendManaRange(out, *img, {10, 10, 20, 20});
            }),
            "\n--- Mana Orb HSV Range Recommendations ---\n");
}

TEST(RecommendationsSection, HealthThenManaGlobes) {
  auto img = makeRGB({0, 0, 1920, 1080}, [](int64_t x, int64_t) {
    // Each count of 75600 is a full 360x210 globe, so neither globe crosses the colour border at x
    // = 960.
    return x < 960 ? RGB{255, 0, 0} : RGB{0, 0, 255};
  });
  EXPECT_EQ(
      capture([&](std::FILE* out) { recommendationsSection(out, *img, d2r::buildRegions()); }),
      "\n=== RECOMMENDATIONS ===\n"
      "\n--- Health Orb HSV Range Recommendations ---\n"
      "Found 75600 red pixels in health orb region\n"
      "Recommended health HSV range: H[0-10] S[225-255] V[205-255]\n"
      "Go code: HealthFilled: HSVRange{0, 225, 205, 10, 255, 255},\n"
      "\n--- Mana Orb HSV Range Recommendations ---\n"
      "Found 75600 blue pixels in mana orb region\n"
      "Recommended mana HSV range: H[230-250] S[225-255] V[205-255]\n"
      "Go code: ManaFilled: HSVRange{230, 225, 205, 250, 255, 255},\n");
}

}  // namespace
}  // namespace debug
