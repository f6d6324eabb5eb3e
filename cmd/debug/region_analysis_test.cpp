/*
 * Checks the region analysis by its exact text and by the files it leaves. The single-region tests
 * draw small images whose hues, averages and match counts can be worked out by hand, and cover a
 * region inside the image, one partly outside, one wholly outside and a crop that cannot be
 * written. The section test uses a full black frame and looks for the order of the blocks, the
 * range given to each and the four crops.
 */
#include "region_analysis.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "d2r/base/file.h"
#include "d2r/debug/report.h"
#include "d2r/image/png.h"
#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"

namespace debug {
namespace {

using namespace d2r::testing;
using namespace d2r::image::testing;

// The upper hue of 370 stands for a range running past 360 to hue 10; under the plain test only
// 350-359 can match.
const d2r::HSVRange kHealth{350, 60, 20, 370, 255, 255};

TEST(MatchVerdict, ThresholdsAreStrict) {
  const std::string low =
      "⚠️  WARNING: Low match rate! Current HSV range may need adjustment.\n";
  const std::string good = "✅ Good match rate.\n";
  const std::string moderate = "⚠️  Moderate match rate - consider refining HSV range.\n";
  struct Case {
    double pct;
    // Refers to the strings declared above, which outlive the table; comparing a std::string with
    // the returned pointer compares the text, not the address.
    const std::string& want;
  };
  // The values on and just beside each limit show that 30.0 and 80.0 themselves are moderate.
  const Case cases[] = {{0, low},         {29.99, low},  {30.0, moderate}, {55, moderate},
                        {80.0, moderate}, {80.01, good}, {100, good}};
  for (const Case& c : cases) EXPECT_EQ(matchVerdict(c.pct), c.want) << c.pct;
}

TEST(AnalyzeRegion, SolidRedAgainstTheHealthRange) {
  TempDir dir;
  // The image is larger than the region, so a 20x10 crop proves that the region was saved and not
  // the whole picture.
  auto img = solid({0, 0, 40, 30}, {255, 0, 0});
  const std::string text = capture([&](std::FILE* out) {
    analyzeRegion(out, *img, "red", {5, 5, 25, 15}, kHealth, dir.path());
  });
  // Pure red has hue 0, which the plain test does not reach from 350-370.
  EXPECT_EQ(text,
            "\n--- red ---\n"
            "Region: (5,5) -> (25,15) [20x10]\n"
            "Current HSV range: H[350-370] S[60-255] V[20-255]\n"
            "Actual HSV range: H[0-0] S[255-255] V[255-255]\n"
            "Average RGB: (255.0, 0.0, 0.0)\n"
            "Matching pixels: 0/200 (0.0%)\n"
            "⚠️  WARNING: Low match rate! Current HSV range may need adjustment.\n"
            "Saved cropped region to: debug_red.png\n");
  auto file = d2r::base::readFile(d2r::base::joinPath(dir.path(), "debug_red.png"));
  // Must stop the test on failure, because value() is used next.
  ASSERT_TRUE(file.ok());
  auto crop = d2r::image::decode(file.value().bytes());
  ASSERT_TRUE(crop.ok()) << crop.status().message();
  EXPECT_EQ(crop.value()->bounds().width(), 20);
  EXPECT_EQ(crop.value()->bounds().height(), 10);
}

TEST(AnalyzeRegion, PlainHueTestClippingAndAverages) {
  TempDir dir;
  // Columns 0-2 hue 354 (inside 350-359), columns 3-9 hue 5 (only a wrapping test takes it).
  auto img = makeRGB({0, 0, 10, 10}, [](int64_t x, int64_t) {
    // Three columns of ten match, 30 of 100 pixels, which lands exactly on the moderate limit.
    // Green averages 17 * 7 / 10 = 11.9 and blue 17 * 3 / 10 = 5.1.
    return x < 3 ? RGB{200, 0, 17} : RGB{200, 17, 0};
  });
  const std::string text = capture([&](std::FILE* out) {
    // The region overhangs the image on the left and at the bottom; clipping leaves 10x10 pixels,
    // though the heading still reports 15x20.
    analyzeRegion(out, *img, "mix", {-5, 0, 10, 20}, kHealth, dir.path());
  });
  EXPECT_EQ(text,
            "\n--- mix ---\n"
            "Region: (-5,0) -> (10,20) [15x20]\n"
            "Current HSV range: H[350-370] S[60-255] V[20-255]\n"
            "Actual HSV range: H[5-354] S[255-255] V[200-200]\n"
            "Average RGB: (200.0, 11.9, 5.1)\n"
            "Matching pixels: 30/100 (30.0%)\n"
            "⚠️  Moderate match rate - consider refining HSV range.\n"
            "Saved cropped region to: debug_mix.png\n");
}

TEST(AnalyzeRegion, OutsideTheImageWritesNothing) {
  TempDir dir;
  auto img = solid({0, 0, 400, 300}, {255, 0, 0});
  const std::string text = capture([&](std::FILE* out) {
    // The region starts at row 870 and the image ends at row 300, so the analysis returns before
    // any crop is made.
    analyzeRegion(out, *img, "health_globe", {240, 870, 600, 1080}, kHealth, dir.path());
  });
  EXPECT_EQ(text,
            "\n--- health_globe ---\n"
            "Region: (240,870) -> (600,1080) [360x210]\n"
            "ERROR: Region is outside image bounds!\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A crop that was not written is never reported as saved: its warning is the region's only
// word on it.
TEST(AnalyzeRegion, FailedSaveWarnsAndCarriesOn) {
  TempDir dir;
  // A regular file stands where the debug directory should be, so opening a crop beneath it fails.
  const std::string notADir = d2r::base::joinPath(dir.path(), "file");
  { ASSERT_TRUE(d2r::base::OutputFile::create(notADir).ok()); }
  auto img = solid({0, 0, 4, 4}, {0, 0, 255});
  const std::string text = capture([&](std::FILE* out) {
    // Pure blue has hue 240, exactly the upper bound, so 16 of 16 also shows that the bound is
    // inclusive.
    analyzeRegion(out, *img, "m", {0, 0, 4, 4}, {226, 100, 20, 240, 255, 255}, notADir);
  });
  EXPECT_EQ(text,
            "\n--- m ---\n"
            "Region: (0,0) -> (4,4) [4x4]\n"
            "WARNING: Failed to save cropped image: open " +
                notADir +
                "/debug_m.png: not a directory\n"
                "Current HSV range: H[226-240] S[100-255] V[20-255]\n"
                "Actual HSV range: H[240-240] S[255-255] V[255-255]\n"
                "Average RGB: (0.0, 0.0, 255.0)\n"
                "Matching pixels: 16/16 (100.0%)\n"
                "✅ Good match rate.\n");
}

TEST(RegionAnalysisSection, GlobesThenSlicesWithTheirRanges) {
  TempDir dir;
  auto img = solid({0, 0, 1920, 1080}, {0, 0, 0});
  const d2r::Config config = d2r::DefaultConfig();
  const std::string text = capture([&](std::FILE* out) {
    regionAnalysisSection(out, *img, d2r::buildRegions(), config.Colors, dir.path());
  });
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(text.rfind("\n=== REGION ANALYSIS ===\n\n--- health_globe ---\n", 0), 0u);
  const size_t hg = text.find("--- health_globe ---"), mg = text.find("--- mana_globe ---"),
               hs = text.find("--- health_slice ---"), ms = text.find("--- mana_slice ---");
  // The searches below are bounded by these positions, so a wrong order stops the test here.
  ASSERT_LT(hg, mg);
  ASSERT_LT(mg, hs);
  ASSERT_LT(hs, ms);
  // 75600 is a 360x210 globe and 1450 a 10x145 slice.
  EXPECT_NE(text.find("Matching pixels: 0/75600 (0.0%)"), std::string::npos);
  EXPECT_NE(text.find("Matching pixels: 0/1450 (0.0%)"), std::string::npos);
  // Builds the hue part just as the "Current HSV range" line prints it, to tell which range a
  // block was given.
  const auto hue = [](const d2r::HSVRange& r) {
    return "H[" + std::to_string(r.LowerH) + "-" + std::to_string(r.UpperH) + "]";
  };
  const std::string health = hue(config.Colors.HealthFilled), mana = hue(config.Colors.ManaFilled);
  // With equal hue parts the checks below could not notice swapped ranges.
  ASSERT_NE(health, mana);
  // The first health range after the health globe's heading must come before the next heading, so
  // it belongs to that block. A missing one gives npos and fails too.
  EXPECT_LT(text.find(health, hg), mg);
  EXPECT_NE(text.find(mana, mg), std::string::npos);
  EXPECT_LT(text.find(mana, mg), hs);
  EXPECT_NE(text.find(health, hs), std::string::npos);
  EXPECT_NE(text.find(mana, ms), std::string::npos);
  for (const char* name : {"health_globe", "mana_globe", "health_slice", "mana_slice"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/debug_" + name + ".png")) << name;
  }
}

}  // namespace
}  // namespace debug
