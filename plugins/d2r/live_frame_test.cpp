// The bot's road: the plugin's strips and ranges read a frame held in memory, as a capture
// API hands it out, exactly as they read the same pixels decoded from the PNG.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "d2r/image/frame.h"
#include "d2r/image/image_file.h"
#include "d2r/plugin/config.h"
#include "d2r/plugin/orbs.h"
#include "d2r/plugin/regions.h"
#include "d2r/testing/image_testing.h"

namespace d2r {
namespace {

TEST(LiveFrame, ReadsBothOrbsAsTheDecodedScreenshotDoes) {
  const auto png = image::loadImage(D2R_SAMPLE);
  ASSERT_TRUE(png.ok()) << png.status().message();
  const image::Image& shot = *png.value();
  const Colors colors = DefaultConfig().Colors;
  const Orbs want = readOrbs(shot, colors).value();
  // Not a comparison between two zeros (the readings themselves are the golden report's).
  EXPECT_GT(want.health, 0.1);
  EXPECT_GT(want.mana, 0.1);

  struct Case {
    image::ByteOrder order;
    size_t pad;
  };
  for (const Case c : {Case{image::ByteOrder::RGBA, 0}, Case{image::ByteOrder::BGRA, 0},
                       Case{image::ByteOrder::BGRA, 256}}) {
    SCOPED_TRACE("BGRA=" + std::to_string(c.order == image::ByteOrder::BGRA) + " pad " +
                 std::to_string(c.pad));
    const auto bytes = image::testing::frameBytes(shot, c.order, c.pad);
    const auto frame =
        image::wrapFrame(bytes, kFrameWidth, kFrameHeight, kFrameWidth * 4 + c.pad, c.order);
    ASSERT_TRUE(frame.ok()) << frame.status().message();
    const Orbs got = readOrbs(frame.value(), colors).value();
    EXPECT_EQ(got.health, want.health);
    EXPECT_EQ(got.mana, want.mana);
  }
}

// The bot's call refuses a frame of another screen, as the calibrator does: its strips would
// miss the orbs and read a number all the same.
TEST(LiveFrame, AFrameOfAnotherSizeIsRefused) {
  const auto big = image::testing::solid({0, 0, 2560, 1440}, {200, 30, 30});
  const auto got = readOrbs(*big, DefaultConfig().Colors);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(),
            "2560x1440, not 1920x1080: the orbs' strips are laid out for that screen and miss the "
            "orbs on this one");
  EXPECT_GT(readOrbStrips(*big, DefaultConfig().Colors).health, 0.0);  // what it would read
}

}  // namespace
}  // namespace d2r
