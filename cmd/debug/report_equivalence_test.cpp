// Two properties of the whole report that hold for any screenshot:
// - a screenshot smaller than the frame reports each region exactly as the full frame reports
//   the region's clipped part (clipping happens once, at the image's bounds);
// - every pixel format reports exactly what an 8-bit RGB screenshot holding its colours
//   (16-bit premultiplied >> 8, taken through at()) reports: one road for every pixel.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "d2r/base/file.h"
#include "d2r/debug/report.h"
#include "d2r/image/png.h"
#include "d2r/plugin/config.h"
#include "d2r/plugin/regions.h"
#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"
#include "d2r/vision/vision.h"
#include "pixel_sampling.h"
#include "recommendations.h"
#include "region_analysis.h"

namespace debug {
namespace {

using namespace d2r::testing;
using namespace d2r::image::testing;

std::unique_ptr<d2r::image::StoredImage> loadSample() {
  auto r = d2r::image::decode(readBytes(D2R_SAMPLE).value_or(std::vector<uint8_t>{}));
  return r.ok() ? std::move(r.value()) : nullptr;
}

// The analysis text without its "Region:" line, which prints the region as requested.
std::string withoutRegionLine(const std::string& text) {
  return std::regex_replace(text, std::regex("Region: [^\n]*\n"), "");
}

TEST(ReportClipping, SmallerScreenshotReportsTheClippedPartOfEachRegion) {
  const auto full = loadSample();
  ASSERT_NE(full, nullptr);
  const d2r::Regions regions = d2r::buildRegions();
  const d2r::Colors colors = d2r::DefaultConfig().Colors;
  const d2r::vision::Pipeline pipeline = d2r::vision::NewPipeline(0.5);
  struct Analysed {
    const char* name;
    d2r::HSVRange range;
  };
  const Analysed analysed[] = {{"health_globe", colors.HealthFilled},
                               {"mana_globe", colors.ManaFilled},
                               {"health_slice", colors.HealthFilled},
                               {"mana_slice", colors.ManaFilled}};
  const int64_t sizes[][2] = {{1600, 1080}, {1920, 1000}, {500, 950}, {1512, 1061}, {400, 300}};
  for (const auto& size : sizes) {
    const d2r::image::Rectangle frame{0, 0, size[0], size[1]};
    const auto small = full->subImage(frame);
    ASSERT_NE(small, nullptr);
    for (const Analysed& a : analysed) {
      const d2r::image::Rectangle region = regions.at(a.name);
      const d2r::image::Rectangle clipped = region.intersect(frame);
      SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " " + a.name);
      const TempDir fromSmall, fromFull;

      const std::string got = capture([&](std::FILE* o) {
        analyzeRegion(o, *small, a.name, region, a.range, fromSmall.path());
      });
      const std::string want = capture([&](std::FILE* o) {
        analyzeRegion(o, *full, a.name, clipped, a.range, fromFull.path());
      });
      EXPECT_EQ(withoutRegionLine(got), withoutRegionLine(want));
      const std::string crop = "/debug_" + std::string(a.name) + ".png";
      EXPECT_EQ(slurp(fromSmall.path() + crop), slurp(fromFull.path() + crop));
      std::smatch m;
      if (clipped.empty()) {
        EXPECT_NE(got.find("ERROR: Region is outside image bounds!\n"), std::string::npos);
      } else {
        ASSERT_TRUE(std::regex_search(got, m, std::regex("Matching pixels: \\d+/(\\d+) ")));
        EXPECT_EQ(std::stoll(m[1]), clipped.width() * clipped.height());
      }

      EXPECT_EQ(capture([&](std::FILE* o) { samplePixelsInRegion(o, *small, a.name, region); }),
                capture([&](std::FILE* o) { samplePixelsInRegion(o, *full, a.name, clipped); }));
      const d2r::vision::ColorRange range{a.range.LowerH, a.range.LowerS, a.range.LowerV,
                                          a.range.UpperH, a.range.UpperS, a.range.UpperV};
      EXPECT_EQ(pipeline.ReadOrbSlicePercentage(*small, region, range),
                pipeline.ReadOrbSlicePercentage(*full, clipped, range));
      EXPECT_EQ(capture([&](std::FILE* o) { recommendHealthRange(o, *small, region); }),
                capture([&](std::FILE* o) { recommendHealthRange(o, *full, clipped); }));
      EXPECT_EQ(capture([&](std::FILE* o) { recommendManaRange(o, *small, region); }),
                capture([&](std::FILE* o) { recommendManaRange(o, *full, clipped); }));
    }
  }
}

// A 1920x1080 image of format f whose stored bytes are a hash of (x, y, byte), so that every
// region holds grey, red-ish, blue-ish, transparent and half-transparent pixels alike.
std::unique_ptr<d2r::image::StoredImage> hashed(d2r::image::PixelFormat f, bool withKey) {
  const uint32_t mask = (1u << (f.bitDepth == 16 ? 8 : f.bitDepth)) - 1;  // a stored byte's bits
  const auto byteAt = [&](int64_t x, int64_t y, int i) {
    return static_cast<uint8_t>((pixelHash(x, y, i) >> 15) & mask);
  };
  d2r::image::StoredImage::Layout l;
  l.format = f;
  l.rect = {0, 0, 1920, 1080};
  if (f.colorType == d2r::image::ColorType::Paletted) {
    for (int i = 0; i < (1 << f.bitDepth) - 1; ++i) {  // the last index is past the end
      l.palette.push_back({static_cast<uint8_t>(i * 97), static_cast<uint8_t>(i * 31),
                           static_cast<uint8_t>(i * 57), static_cast<uint8_t>(255 - i * 40)});
    }
  }
  if (withKey) {  // the key is the colour of the health globe's centre
    l.hasKey = true;
    for (int c = 0; c < d2r::image::channelsOf(f.colorType); ++c) {
      l.key[c] =
          f.bitDepth == 16
              ? static_cast<uint16_t>(byteAt(420, 975, 2 * c) << 8 | byteAt(420, 975, 2 * c + 1))
              : byteAt(420, 975, c);
    }
  }
  return d2r::image::testing::makeStored(std::move(l), byteAt);
}

std::string wholeReport(const d2r::image::Image& img, const std::string& debugDir) {
  return capture([&](std::FILE* o) {
    writeReport(o, img, d2r::DefaultConfig(), d2r::buildRegions(), debugDir);
  });
}

TEST(ReportFormats, EveryFormatReportsWhatItsEightBitColoursReport) {
  using d2r::image::ColorType;
  struct Case {
    d2r::image::PixelFormat format;
    bool withKey;
  };
  const Case cases[] = {
      {{ColorType::Gray, 1}, false},       {{ColorType::Gray, 2}, true},
      {{ColorType::Gray, 4}, false},       {{ColorType::Gray, 8}, true},
      {{ColorType::Gray, 16}, true},       {{ColorType::GrayAlpha, 8}, false},
      {{ColorType::GrayAlpha, 16}, false}, {{ColorType::RGB, 8}, true},
      {{ColorType::RGB, 16}, true},        {{ColorType::RGBA, 8}, false},
      {{ColorType::RGBA, 16}, false},      {{ColorType::Paletted, 2}, false},
      {{ColorType::Paletted, 8}, false},
  };
  // Crops would differ in format; a debug folder that cannot be made makes the same warning
  // for both.
  const std::string debugDir = "/dev/null/debug";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.format.colorType)) + "/" +
                 std::to_string(c.format.bitDepth) + (c.withKey ? " with key" : ""));
    const auto img = hashed(c.format, c.withKey);
    ASSERT_NE(img, nullptr);
    const auto rgb = makeRGB(img->bounds(), [&](int64_t x, int64_t y) {
      const d2r::image::Color col = img->at(x, y);
      return RGB{static_cast<uint8_t>(col.r >> 8), static_cast<uint8_t>(col.g >> 8),
                 static_cast<uint8_t>(col.b >> 8)};
    });
    EXPECT_EQ(wholeReport(*img, debugDir), wholeReport(*rgb, debugDir));
  }
}

}  // namespace
}  // namespace debug
