/*
 * Checks the printed strip readings on a full frame with known fills and on an image too small to
 * hold the strips.
 */
#include <gtest/gtest.h>

#include "d2r/debug/report.h"
#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"

namespace debug {
namespace {

using namespace d2r::testing;
using namespace d2r::image::testing;

TEST(SliceReadingSection, ReadsBothStripsWithTheWrappingTest) {
  // Health strip (415,915)-(425,1060): its lower 29 of 145 rows red. Mana strip all blue.
  auto img = makeRGB({0, 0, 1920, 1080}, [](int64_t x, int64_t y) {
    if (x >= 1505 && x < 1515) return RGB{0, 0, 255};
    // Rows 1031 to 1059 are red, so 29 of 145 rows give 0.2, printed as 20.0%.
    if (x >= 415 && x < 425 && y >= 1060 - 29) return RGB{255, 0, 0};
    return RGB{0, 0, 0};
  });
  const d2r::Colors colors = d2r::DefaultConfig().Colors;
  EXPECT_EQ(capture([&](std::FILE* out) { sliceReadingSection(out, *img, colors); }),
            "\n=== ORB SLICE READING (vertical strip method) ===\n"
            "Health orb (slice): 20.0%\n"
            "Mana orb (slice):   100.0%\n");
}

TEST(SliceReadingSection, StripsOutsideTheScreenshotReadZero) {
  // The image ends at column 400 and row 300, before either strip begins, so even solid red must
  // read as 0.0%.
  auto img = solid({0, 0, 400, 300}, {255, 0, 0});
  const d2r::Colors colors = d2r::DefaultConfig().Colors;
  EXPECT_EQ(capture([&](std::FILE* out) { sliceReadingSection(out, *img, colors); }),
            "\n=== ORB SLICE READING (vertical strip method) ===\n"
            "Health orb (slice): 0.0%\n"
            "Mana orb (slice):   0.0%\n");
}

}  // namespace
}  // namespace debug
