#include "d2r/image/frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "d2r/testing/image_testing.h"

namespace d2r::image {
namespace {

TEST(FrameView, EitherOrderAndAnyStrideReadsThePixelsInPlace) {
  const auto src = testing::makeRGB({0, 0, 13, 5}, [](int64_t x, int64_t y) {
    return testing::RGB{static_cast<uint8_t>(x * 19 + y), static_cast<uint8_t>(200 - x * y),
                        static_cast<uint8_t>(y * 41)};
  });
  struct Case {
    ByteOrder order;
    size_t pad;
  };
  for (const Case c : {Case{ByteOrder::RGBA, 0}, Case{ByteOrder::BGRA, 0},
                       Case{ByteOrder::RGBA, 12}, Case{ByteOrder::BGRA, 7}}) {
    SCOPED_TRACE("BGRA=" + std::to_string(c.order == ByteOrder::BGRA) + " pad " +
                 std::to_string(c.pad));
    const std::vector<uint8_t> bytes = testing::frameBytes(*src, c.order, c.pad);
    const size_t stride = 13 * 4 + c.pad;
    // The last row's padding is not needed.
    const auto frame = wrapFrame({bytes.data(), bytes.size() - c.pad}, 13, 5, stride, c.order);
    ASSERT_TRUE(frame.ok()) << frame.status().message();
    const FrameView& f = frame.value();
    EXPECT_EQ(f.bounds(), (Rectangle{0, 0, 13, 5}));
    EXPECT_EQ(testing::comparePixels(*src, src->bounds(), f), testing::PixelDiff{});

    // Rows come as 8-bit RGB, also from a span that starts inside the row.
    std::vector<uint8_t> scratch(13 * 3);
    for (int64_t y = 0; y < 5; ++y) {
      const uint8_t* got = f.rgb8Row(y, 2, 13, scratch.data());
      const uint8_t* want = src->rgb8Row(y, 2, 13, std::vector<uint8_t>(33).data());
      EXPECT_EQ(std::vector<uint8_t>(got, got + 33), std::vector<uint8_t>(want, want + 33))
          << "row " << y;
    }

    // Views keep the frame's coordinates, clip to it, and read the caller's bytes in place.
    const auto view = f.subImage({9, 3, 20, 9});
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->bounds(), (Rectangle{9, 3, 13, 5}));
    EXPECT_EQ(testing::comparePixels(*src, view->bounds(), *view), testing::PixelDiff{});
    EXPECT_EQ(view->rgb8Row(4, 9, 13, scratch.data()), scratch.data());
    EXPECT_TRUE(f.subImage({20, 20, 30, 30})->bounds().empty());
  }
}

// The frame is the caller's memory: wrapping copies nothing, a change shows at once.
TEST(FrameView, WrapsWithoutCopying) {
  std::vector<uint8_t> bytes(2 * 4, 0);
  const auto frame = wrapBGRA8(bytes, 2, 1, 8);
  ASSERT_TRUE(frame.ok()) << frame.status().message();
  bytes[4] = 0x10;  // blue of pixel 1
  bytes[6] = 0x80;  // its red
  EXPECT_EQ(frame.value().at(1, 0), (Color{0x80 * 257u, 0, 0x10 * 257u, 65535}));
  EXPECT_EQ(wrapRGBA8(bytes, 2, 1, 8).value().at(1, 0),
            (Color{0x10 * 257u, 0, 0x80 * 257u, 65535}));
}

TEST(FrameView, RefusesAFrameThePixelsDoNotHold) {
  const std::vector<uint8_t> bytes(100);
  struct Case {
    size_t size;
    int64_t w, h;
    size_t stride;
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {100, 5, 5, 20, ""},
      {96, 4, 3, 40, ""},  // rows 40 bytes apart, the last needs only its 16
      {95, 4, 3, 40, "frame: 95 bytes hold fewer than 3 rows"},
      {100, 5, 5, 19, "frame: stride 19 is shorter than a row of 20 bytes"},
      {100, 26, 1, 104, "frame: a row is longer than the pixels given"},
      {100, INT64_MAX, 1, 0, "frame: a row is longer than the pixels given"},
      {100, -1, 5, 20, "frame: negative width or height"},
      {0, 0, 0, 0, ""},  // an empty frame reads no byte
      {0, 7, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " stride " +
                 std::to_string(c.stride) + " in " + std::to_string(c.size));
    const auto f = wrapRGBA8({bytes.data(), c.size}, c.w, c.h, c.stride);
    EXPECT_EQ(f.ok() ? "" : f.status().message(), c.want);
  }
}

}  // namespace
}  // namespace d2r::image
