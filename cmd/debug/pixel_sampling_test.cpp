/*
 * Checks the sampling text exactly, on images whose red and green encode the pixel's position. A
 * misplaced point therefore changes the printed colour as well as the coordinates. The cases go
 * from full-size regions to tiny clipped ones and one wholly off the image, then to the order of
 * regions in the whole section.
 */
#include "pixel_sampling.h"

#include <gtest/gtest.h>

#include "d2r/debug/report.h"
#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"

namespace debug {
namespace {

using namespace d2r::testing;
using namespace d2r::image::testing;

// Each pixel's colour tells where it is, so a sample at the wrong point shows.
std::unique_ptr<d2r::image::StoredImage> positional(const d2r::image::Rectangle& r) {
  return makeRGB(r, [](int64_t x, int64_t y) {
    // Positions repeat every 256 pixels, and blue stays at 100.
    return RGB{static_cast<uint8_t>(x % 256), static_cast<uint8_t>(y % 256), 100};
  });
}

TEST(SamplePixelsInRegion, GlobeAndStripOfAFullScreenshot) {
  auto img = positional({0, 0, 1920, 1080});
  const std::string globe = capture([&](std::FILE* out) {
    samplePixelsInRegion(out, *img, "health_globe", {240, 870, 600, 1080});
  });
  // The centre is ((240+600)/2, (870+1080)/2) = (420,975), whose colour is 420%256 = 164 and
  // 975%256 = 207. Saturation there is 107/207 of 255, cut down to 131.
  EXPECT_EQ(globe,
            "\n--- health_globe Pixel Samples ---\n"
            "  center (420,975): RGB(164,207,100) HSV(84,131,207)\n"
            "  top-left (250,880): RGB(250,112,100) HSV(4,153,250)\n"
            "  top-right (590,880): RGB(78,112,100) HSV(158,77,112)\n"
            "  bottom-left (250,1070): RGB(250,46,100) HSV(344,208,250)\n"
            "  bottom-right (590,1070): RGB(78,46,100) HSV(275,137,100)\n");
  // A strip 10 wide: the left corners at x0 + 10 = x1 fall outside and are skipped.
  const std::string strip = capture([&](std::FILE* out) {
    samplePixelsInRegion(out, *img, "health_slice", {415, 915, 425, 1060});
  });
  EXPECT_EQ(strip,
            "\n--- health_slice Pixel Samples ---\n"
            "  center (420,987): RGB(164,219,100) HSV(87,138,219)\n"
            "  top-right (415,925): RGB(159,157,100) HSV(57,94,159)\n"
            "  bottom-right (415,1050): RGB(159,26,100) HSV(326,213,159)\n");
}

TEST(SamplePixelsInRegion, CornersNeedRoomInsideTheClippedRegion) {
  struct Case {
    int64_t w, h;
    const char* want;  // initials of the printed samples: c, tl, tr, bl, br
  };
  // At 10x10 the right and bottom insets land on 0, inside, while the left and top ones land on
  // 10, outside: just the centre and bottom-right remain. One more column lets bottom-left in, one
  // more row top-right. At 9x9 the right and bottom insets fall to -1.
  const Case cases[] = {
      {9, 9, "c"},         {10, 10, "c br"},          {11, 10, "c bl br"},
      {10, 11, "c tr br"}, {11, 11, "c tl tr bl br"}, {1, 1, "c"},
  };
  for (const Case& c : cases) {
    // The image clips a larger region to w x h.
    auto img = positional({0, 0, c.w, c.h});
    const std::string text = capture([&](std::FILE* out) {
      // Starting at -50 proves that clipping comes first: unclipped, the centre of the 9x9 case
      // would be at -20 and not be printed.
      samplePixelsInRegion(out, *img, "r", {-50, -50, c.w, c.h});
    });
    std::string got;
    for (const auto& [name, initials] : {std::pair{"  center ", "c"},
                                         {"  top-left ", "tl"},
                                         {"  top-right ", "tr"},
                                         {"  bottom-left ", "bl"},
                                         {"  bottom-right ", "br"}}) {
      if (text.find(name) != std::string::npos)
        got += got.empty() ? initials : std::string(" ") + initials;
    }
    EXPECT_EQ(got, c.want) << c.w << "x" << c.h;
  }
}

TEST(SamplePixelsInRegion, OutsideTheImagePrintsTheHeaderOnly) {
  auto img = positional({0, 0, 400, 300});
  EXPECT_EQ(capture([&](std::FILE* out) {
              // The strip begins at x 1505, far right of an image 400 wide, so the intersection is
              // empty.
              samplePixelsInRegion(out, *img, "mana_slice", {1505, 915, 1515, 1060});
            }),
            "\n--- mana_slice Pixel Samples ---\n");
}

TEST(PixelSamplingSection, AllFourRegionsInOrder) {
  auto img = positional({0, 0, 1920, 1080});
  const std::string text =
      capture([&](std::FILE* out) { pixelSamplingSection(out, *img, d2r::buildRegions()); });
  // Searching backwards from position 0 can match just at the start, which makes this a prefix
  // check.
  EXPECT_EQ(text.rfind("\n=== PIXEL SAMPLING ===\n\n--- health_globe Pixel Samples ---\n", 0), 0u);
  const size_t a = text.find("--- mana_globe"), b = text.find("--- health_slice"),
               c = text.find("--- mana_slice");
  // A header that isn't found gives npos, the largest size_t. That breaks one of these two
  // comparisons, or for mana_slice the searches below, which then start at npos and find nothing.
  ASSERT_LT(a, b);
  ASSERT_LT(b, c);
  EXPECT_NE(text.find("  top-right (1505,925): ", c), std::string::npos);
  EXPECT_NE(text.find("  bottom-right (1505,1050): ", c), std::string::npos);
}

}  // namespace
}  // namespace debug
