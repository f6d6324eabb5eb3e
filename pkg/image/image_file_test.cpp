/*
 * Tests loading, saving and cropping through real files in a scratch folder, plus cropping in
 * memory. Checker stands for an image without views, so cropImage has to copy it, while loaded and
 * makeRGB images are cropped as views. Most checks end in comparePixels, where PixelDiff{} means
 * no difference and the last two numbers are the source point that lies at the other image's
 * origin.
 */
#include "d2r/image/image_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "d2r/image/png.h"
#include "d2r/testing/image_testing.h"

namespace d2r::image {
namespace {

namespace fs = std::filesystem;
using d2r::image::testing::comparePixels;
using d2r::image::testing::makeRGB;
using d2r::image::testing::PixelDiff;
using d2r::image::testing::RGB;
using d2r::image::testing::TempDir;

// Initialises a char array, so D2R_SAMPLE has to be a string literal.
const char kSample[] = D2R_SAMPLE;

class ImageFilesTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so path never joins names to an empty folder and
  // writes into the working directory.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()) << "cannot make a scratch folder"; }
  std::string path(const std::string& name) const {
    return (fs::path(dir_.path()) / name).string();
  }

  TempDir dir_;
};

// No view offered: cropImage must copy.
class Checker : public d2r::image::Image {
 public:
  // 40 x 30 with a negative origin, so code that mixes up coordinates and offsets shows at once.
  d2r::image::Rectangle bounds() const override { return {-10, -10, 30, 20}; }
  d2r::image::Color at(int64_t x, int64_t y) const override {
    // Adding 10 keeps the sum from going negative inside the bounds. At (-3, 5) k is 7 * 6 + 15 =
    // 57, giving 57, 198, 28 as bytes. Each channel is a multiple of 257, so saving at 8 bits
    // loses nothing.
    const uint32_t k = static_cast<uint32_t>((x + 10) * 6 + (y + 10)) % 256;
    return {k * 257, (255 - k) * 257, k / 2 * 257, 65535};
  }
};

TEST_F(ImageFilesTest, LoadErrorsComeBackUnchanged) {
  // The unnamed stream is closed at the end of the statement, so the bytes are on disk before
  // loadImage reads them.
  std::ofstream(path("photo.jpg"), std::ios::binary) << "\xff\xd8\xff\xe0 not a png";
  std::ofstream(path("cut.png"), std::ios::binary) << "\x89PNG\r\n\x1a\n";  // signature only
  struct Case {
    std::string path, want;
  };
  // The folder case shows that opening a directory succeeds and the first read is what fails.
  const Case cases[] = {
      {path("missing.png"), "open " + path("missing.png") + ": no such file or directory"},
      {path("photo.jpg"), "image: unknown format"},
      {dir_.path(), "read " + dir_.path() + ": is a directory"},
  };
  for (const Case& c : cases) {
    const auto got = loadImage(c.path);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.status().message(), c.want);
  }
  const auto cut = loadImage(path("cut.png"));
  ASSERT_FALSE(cut.ok());
  // rfind from position 0 tests for a prefix; the rest of the decoder's message is left open.
  EXPECT_EQ(cut.status().message().rfind("png: ", 0), 0u) << cut.status().message();
}

TEST_F(ImageFilesTest, SaveIntoMissingFolderFailsAndWritesNothing) {
  const std::string target = path("nodir/debug_x.png");
  const auto err = saveImage(Checker(), target);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "open " + target + ": no such file or directory");
  // saveImage must not create missing parents.
  EXPECT_FALSE(fs::exists(path("nodir")));
}

TEST_F(ImageFilesTest, SaveOverAnExistingFileReplacesAllOfIt) {
  const std::string target = path("out.png");
  // Far longer than the PNG of a 40 x 30 image, so a file that was not truncated would keep a tail
  // of x and fail the size check.
  std::ofstream(target, std::ios::binary) << std::string(200000, 'x');
  ASSERT_TRUE(saveImage(Checker(), target).ok());
  const auto png = d2r::image::encodePng(Checker());
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(fs::file_size(target), png.value().size());
  const auto back = loadImage(target);
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(comparePixels(Checker(), Checker().bounds(), *back.value(), -10, -10), PixelDiff{});
}

// The tool's own road: the globe region of the bundled screenshot, cut as a view, written
// and read back.
TEST_F(ImageFilesTest, GlobeCropOfTheSampleRoundTrips) {
  const auto img = loadImage(kSample);
  ASSERT_TRUE(img.ok()) << img.status().message();
  // 360 wide and 210 high, the size expected after reading back.
  const d2r::image::Rectangle globe{240, 870, 600, 1080};
  const auto crop = cropImage(*img.value(), globe);
  EXPECT_EQ(crop->bounds(), globe);  // a view keeps the source's coordinates
  EXPECT_EQ(crop->at(240, 870), img.value()->at(240, 870));

  ASSERT_TRUE(saveImage(*crop, path("debug_health_globe.png")).ok());
  const auto back = loadImage(path("debug_health_globe.png"));
  ASSERT_TRUE(back.ok()) << back.status().message();
  // The position is lost on saving: the file's (0, 0) is the sample's (240, 870).
  EXPECT_EQ(back.value()->bounds(), (d2r::image::Rectangle{0, 0, 360, 210}));
  EXPECT_EQ(comparePixels(*img.value(), globe, *back.value(), 240, 870), PixelDiff{});
}

TEST(CropImage, ImageWithoutViewsIsCopiedToTheOrigin) {
  const Checker src;
  const d2r::image::Rectangle r{-3, 5, 12, 20};
  const auto crop = cropImage(src, r);
  // The type proves that the copying branch ran, not just that the pixels agree.
  ASSERT_NE(dynamic_cast<const d2r::image::RGBA*>(crop.get()), nullptr);
  EXPECT_EQ(crop->bounds(), (d2r::image::Rectangle{0, 0, 15, 15}));
  EXPECT_EQ(comparePixels(src, r, *crop, -3, 5), PixelDiff{});
}

// A rectangle reaching past the image gives its clipped part, as a view or as a copy; one
// wholly outside gives no pixels. Never a pixel from outside the image.
TEST(CropImage, ClipsToTheImage) {
  const Checker noViews;  // bounds (-10,-10)-(30,20)
  // The same pixels as noViews but with views on offer, so both branches of cropImage meet the
  // same rectangles.
  const auto stored = makeRGB({-10, -10, 30, 20}, [&](int64_t x, int64_t y) {
    const d2r::image::Color c = noViews.at(x, y);
    return RGB{static_cast<uint8_t>(c.r >> 8), static_cast<uint8_t>(c.g >> 8),
               static_cast<uint8_t>(c.b >> 8)};
  });
  // past clips to (25,15)-(30,20), 5 x 5. outside starts at x = 31, beyond the exclusive right
  // edge 30.
  const d2r::image::Rectangle past{25, 15, 40, 30}, outside{31, 0, 40, 5};
  const auto view = cropImage(*stored, past);
  EXPECT_EQ(view->bounds(), (d2r::image::Rectangle{25, 15, 30, 20}));
  EXPECT_EQ(comparePixels(*stored, past, *view), PixelDiff{});
  const auto copy = cropImage(noViews, past);
  EXPECT_EQ(copy->bounds(), (d2r::image::Rectangle{0, 0, 5, 5}));
  EXPECT_EQ(comparePixels(noViews, past, *copy, 25, 15), PixelDiff{});
  EXPECT_TRUE(cropImage(*stored, outside)->bounds().empty());
  EXPECT_TRUE(cropImage(noViews, outside)->bounds().empty());
}

}  // namespace
}  // namespace d2r::image
