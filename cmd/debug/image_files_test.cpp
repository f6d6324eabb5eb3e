/*
 * Exercises the three image operations against real files in a scratch folder made for each test.
 * Failed loads and saves are compared with the image layer's exact messages, and successful saves
 * are read back and compared pixel by pixel. A synthetic image without views covers the copying
 * crop, the sample screenshot the crop that keeps its coordinates.
 */
#include "image_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "d2r/image/png.h"
#include "test_support.h"

namespace debug {
namespace {

namespace fs = std::filesystem;

const char kSample[] = "testdata/d2r_1080p.png";

class ImageFilesTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test writes to a path built on an
  // empty folder name.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()) << "cannot make a scratch folder"; }
  std::string path(const std::string& name) const {
    return (fs::path(dir_.path()) / name).string();
  }

  fixture::TempDir dir_;
};

// No view offered: cropImage must copy.
class Checker : public image::Image {
 public:
  // Starts below zero, 40 wide and 30 high, so a lost offset shows up in the comparisons.
  image::Rectangle bounds() const override { return {-10, -10, 30, 20}; }
  image::Color at(int64_t x, int64_t y) const override {
    // Inside the bounds both terms are non-negative: (-10,-10) gives 0 and (0,0) gives 70.
    // Multiplying by 257 spreads 0-255 over 0-65535, so 8-bit storage loses nothing.
    const uint32_t k = static_cast<uint32_t>((x + 10) * 6 + (y + 10)) % 256;
    return {k * 257, (255 - k) * 257, k / 2 * 257, 65535};
  }
};

// r is in src's coordinates; subtracting (dx, dy) gives the matching point in got.
void expectSamePixels(const image::Image& src, const image::Rectangle& r, const image::Image& got,
                      int64_t dx, int64_t dy) {
  int mismatches = 0;
  for (int64_t y = r.y0; y < r.y1; ++y) {
    for (int64_t x = r.x0; x < r.x1; ++x) {
      // The count rises on each difference, but just the first three are printed, so a wholly
      // wrong image doesn't flood the log.
      if (src.at(x, y) != got.at(x - dx, y - dy) && ++mismatches <= 3) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs";
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(ImageFilesTest, LoadErrorsComeBackUnchanged) {
  std::ofstream(path("photo.jpg"), std::ios::binary) << "\xff\xd8\xff\xe0 not a png";
  std::ofstream(path("cut.png"), std::ios::binary) << "\x89PNG\r\n\x1a\n";  // signature only
  struct Case {
    std::string path, want;
  };
  const Case cases[] = {
      {path("missing.png"), "open " + path("missing.png") + ": no such file or directory"},
      {path("photo.jpg"), "image: unknown format"},
      {dir_.path(), "read " + dir_.path() + ": is a directory"},
  };
  for (const Case& c : cases) {
    const auto got = loadImage(c.path);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error().message, c.want);
  }
  const auto cut = loadImage(path("cut.png"));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message.rfind("png: ", 0), 0u) << cut.error().message;
}

TEST_F(ImageFilesTest, SaveIntoMissingFolderFailsAndWritesNothing) {
  const std::string target = path("nodir/debug_x.png");
  const auto err = saveImage(Checker(), target);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "open " + target + ": no such file or directory");
  EXPECT_FALSE(fs::exists(path("nodir")));
}

TEST_F(ImageFilesTest, SaveOverAnExistingFileReplacesAllOfIt) {
  const std::string target = path("out.png");
  // Far longer than the PNG of a 40x30 image, so leftover old bytes would show in the size check.
  std::ofstream(target, std::ios::binary) << std::string(200000, 'x');
  ASSERT_FALSE(saveImage(Checker(), target));
  const auto png = image::encodePng(Checker());
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(fs::file_size(target), png.value().size());
  const auto back = loadImage(target);
  ASSERT_TRUE(back.ok()) << back.error().message;
  expectSamePixels(Checker(), Checker().bounds(), *back.value(), -10, -10);
}

// The tool's own road: the globe region of the bundled screenshot, cut as a view, written
// and read back.
TEST_F(ImageFilesTest, GlobeCropOfTheSampleRoundTrips) {
  const auto img = loadImage(kSample);
  ASSERT_TRUE(img.ok()) << img.error().message;
  const image::Rectangle globe{240, 870, 600, 1080};
  const auto crop = cropImage(*img.value(), globe);
  EXPECT_EQ(crop->bounds(), globe);  // a view keeps the source's coordinates
  EXPECT_EQ(crop->at(240, 870), img.value()->at(240, 870));

  ASSERT_FALSE(saveImage(*crop, path("debug_health_globe.png")));
  const auto back = loadImage(path("debug_health_globe.png"));
  ASSERT_TRUE(back.ok()) << back.error().message;
  // The PNG comes back at the origin: 600-240 is 360 and 1080-870 is 210.
  EXPECT_EQ(back.value()->bounds(), (image::Rectangle{0, 0, 360, 210}));
  expectSamePixels(*img.value(), globe, *back.value(), 240, 870);
}

TEST(CropImage, ImageWithoutViewsIsCopiedToTheOrigin) {
  const Checker src;
  const image::Rectangle r{-3, 5, 12, 20};
  const auto crop = cropImage(src, r);
  ASSERT_NE(dynamic_cast<const image::RGBA*>(crop.get()), nullptr);
  // 12-(-3) and 20-5 both give 15; source pixel (-3,5) lands on (0,0).
  EXPECT_EQ(crop->bounds(), (image::Rectangle{0, 0, 15, 15}));
  expectSamePixels(src, r, *crop, -3, 5);
}

}  // namespace
}  // namespace debug
