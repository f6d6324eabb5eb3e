/*
 * Checks the debug report at two levels. The in-process tests enter a temporary directory, put a
 * screenshot at the relative path the report reads, call runReport with captured streams and
 * compare the status, the text and what is left on disk. Because the paths are relative, the
 * change of directory has to come before a screenshot is written or the report is run. The golden
 * test instead runs the real executable in a sandbox and compares its output with a committed
 * report, after checking that the default colour ranges still match those printed in it.
 */
#include "d2r/debug/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <tuple>
#include <vector>

#include "d2r/base/file.h"
#include "d2r/image/png.h"
#include "d2r/plugin/config.h"
#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"
#include "tool_testing.h"

namespace debug {
namespace {

namespace fs = std::filesystem;
using namespace d2r::testing;
using namespace d2r::image::testing;

// Must run after ScopedChdir, since both paths are relative. A failed ASSERT here returns from
// this helper alone, so the calling test carries on and then fails on its own checks.
void writeScreenshot(const d2r::image::Image& img) {
  ASSERT_TRUE(d2r::base::makeDirs("testdata", 0755).ok());
  auto png = d2r::image::encodePng(img);
  ASSERT_TRUE(png.ok()) << png.status().message();
  ASSERT_TRUE(writeFile(kScreenshotPath, std::string(png.value().begin(), png.value().end())));
}

struct Outcome {
  int status;
  std::string out, err;
};

// The captures are nested so that both streams are open while runReport runs: the inner one fills
// r.out and the status, and the outer one yields r.err once the inner has finished.
Outcome runHere() {
  Outcome r{};
  r.err = capture([&](std::FILE* err) {
    r.out = capture([&](std::FILE* out) { r.status = runReport(out, err); });
  });
  return r;
}

TEST(RunReport, ScreenshotThatCannotBeLoaded) {
  struct Case {
    const char* name;
    std::vector<uint8_t> content;  // empty: no file at all
    const char* reason;
  };
  // The damaged PNG has all eight signature bytes, so it is recognised as PNG and fails in the
  // decoder. Its reason is just the prefix "png: ", which leaves the decoder's wording free.
  const Case cases[] = {
      {"missing", {}, "open testdata/d2r_1080p.png: no such file or directory"},
      {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'}, "image: unknown format"},
      {"damaged png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0}, "png: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScopedChdir cd(dir.path());
    if (!c.content.empty()) {
      ASSERT_TRUE(d2r::base::makeDirs("testdata", 0755).ok());
      ASSERT_TRUE(writeFile(kScreenshotPath, std::string(c.content.begin(), c.content.end())));
    }
    const Outcome r = runHere();
    EXPECT_EQ(r.status, 1);
    // The opening line goes out before the load is tried, so it is expected even when the run
    // fails.
    EXPECT_EQ(r.out, "Analyzing D2R screenshot: testdata/d2r_1080p.png\n");
    const auto message = tool_testing::stampedMessage(r.err);
    EXPECT_TRUE(message && message->starts_with("Failed to load screenshot: ")) << r.err;
    EXPECT_NE(r.err.find(std::string(" Failed to load screenshot: ") + c.reason), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists("testdata/debug"));
  }
}

TEST(RunReport, SmallScreenshotReportsEveryRegionOutside) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  // At 300 pixels high the image ends above every region, the highest of which start at y = 870.
  writeScreenshot(*solid({0, 0, 400, 300}, {255, 0, 0}));
  const Outcome r = runHere();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string want =
      "Analyzing D2R screenshot: testdata/d2r_1080p.png\n"
      "Image size: 400x300\n"
      "\n=== REGION ANALYSIS ===\n";
  const char* regions[][2] = {{"health_globe", "(240,870) -> (600,1080) [360x210]"},
                              {"mana_globe", "(1330,870) -> (1690,1080) [360x210]"},
                              {"health_slice", "(415,915) -> (425,1060) [10x145]"},
                              {"mana_slice", "(1505,915) -> (1515,1060) [10x145]"}};
  for (const auto& [name, rect] : regions) {
    want += std::string("\n--- ") + name + " ---\nRegion: " + rect +
            "\nERROR: Region is outside image bounds!\n";
  }
  want +=
      "\n=== ORB SLICE READING (vertical strip method) ===\n"
      "Health orb (slice): 0.0%\n"
      "Mana orb (slice):   0.0%\n"
      "\n=== PIXEL SAMPLING ===\n";
  for (const auto& [name, rect] : regions)
    want += std::string("\n--- ") + name + " Pixel Samples ---\n";
  want +=
      "\n=== RECOMMENDATIONS ===\n"
      "\n--- Health Orb HSV Range Recommendations ---\n"
      "\n--- Mana Orb HSV Range Recommendations ---\n"
      "\nDebug images saved to: testdata/debug\n"
      "Run this tool after implementing the fixes to verify detection works correctly.\n";
  EXPECT_EQ(r.out, want);
  // The directory is made even though no crop was saved into it.
  ASSERT_TRUE(fs::is_directory("testdata/debug"));
  EXPECT_TRUE(fs::is_empty("testdata/debug"));
}

TEST(RunReport, DebugDirectoryThatIsAFileWarnsForEachCrop) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  // Full size, so that all four regions lie inside the image and each crop gets as far as being
  // saved.
  writeScreenshot(*solid({0, 0, 1920, 1080}, {0, 0, 0}));
  // Relies on writeScreenshot having made testdata already.
  ASSERT_TRUE(writeFile("testdata/debug", "x"));
  const Outcome r = runHere();
  EXPECT_EQ(r.status, 0);
  size_t warnings = 0;
  for (size_t at = 0;
       (at = r.out.find("WARNING: Failed to save cropped image: open testdata/debug/debug_", at)) !=
       std::string::npos;
       ++at) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 4u) << r.out;
  EXPECT_NE(r.out.find("/debug_mana_slice.png: not a directory\n"), std::string::npos);
  const std::string tail =
      "\nDebug images saved to: testdata/debug\n"
      "Run this tool after implementing the fixes to verify detection works correctly.\n";
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// Lists the three lower bounds first, then the three upper ones, unlike the report's own line,
// which pairs them by channel.
std::string rangeText(const d2r::HSVRange& r) {
  std::string s;
  for (const int64_t v : {r.LowerH, r.LowerS, r.LowerV, r.UpperH, r.UpperS, r.UpperV}) {
    s += (s.empty() ? "{" : ", ") + std::to_string(v);
  }
  return s + "}";
}

// The health and the mana range a report was made with: its first two "Current HSV range"
// lines, the globes'.
std::vector<d2r::HSVRange> reportRanges(const std::string& report) {
  static const std::regex line(
      R"(Current HSV range: H\[(-?\d+)-(-?\d+)\] S\[(-?\d+)-(-?\d+)\] V\[(-?\d+)-(-?\d+)\])");
  std::vector<d2r::HSVRange> ranges;
  for (std::sregex_iterator m(report.begin(), report.end(), line), end; m != end; ++m) {
    const auto n = [&](int i) { return std::stoll((*m)[i].str()); };
    // The groups come in pairs by channel while the range takes lows first, hence the reordering:
    // H[1-2] S[3-4] V[5-6] becomes {1, 3, 5, 2, 4, 6}.
    ranges.push_back({n(1), n(3), n(5), n(2), n(4), n(6)});
  }
  return ranges;
}

// The real executable on the bundled sample, against the committed report. The one test that
// holds the shipped defaults: every other test takes its ranges from DefaultConfig or brings
// its own, so that a calibrated range pasted into DefaultConfig fails here alone, saying so.
TEST(Golden, BundledSampleReport) {
  const fs::path src = D2R_SOURCE_DIR;
  const std::string expected = slurp(src / "testdata/expected_report.txt");
  ASSERT_FALSE(expected.empty()) << "testdata/expected_report.txt missing";

  const auto recorded = reportRanges(expected);
  // Guards recorded[0] and recorded[1] below; further matches are ignored.
  ASSERT_GE(recorded.size(), 2u) << "testdata/expected_report.txt has no Current HSV range lines";
  const d2r::Colors shipped = d2r::DefaultConfig().Colors;
  // Compared before the run, so that a changed default is reported by name rather than as a long
  // text difference. FAIL leaves the test at the first mismatch, so if both ranges changed, only
  // HealthFilled is named.
  for (const auto& [name, now, then] :
       {std::tuple{"HealthFilled", shipped.HealthFilled, recorded[0]},
        std::tuple{"ManaFilled", shipped.ManaFilled, recorded[1]}}) {
    if (now != then) {
      FAIL() << "The shipped defaults were changed: DefaultConfig in plugins/d2r/config.cpp has "
             << name << " " << rangeText(now)
             << " where the golden report testdata/expected_report.txt was recorded with "
             << rangeText(then)
             << ". If the change is meant, record the new golden report with `make golden` and "
                "commit it; to use calibrated ranges without changing the shipped defaults, load "
                "a ranges file instead (docs/ranges-file.md).";
    }
  }

  const tool_testing::Sandbox box;
  box.write(tool_testing::kShot, slurp(D2R_SAMPLE));
  const Captured r = box.run();
  EXPECT_EQ(r.status, 0);
  // The whole output must match exactly, so any change in the report's wording or numbers needs a
  // newly recorded file.
  EXPECT_EQ(r.out, expected);
  for (const auto& c : tool_testing::kCrops) {
    EXPECT_TRUE(fs::exists(box.at(std::string("testdata/debug/debug_") + c.name + ".png")))
        << c.name;
  }
}

}  // namespace
}  // namespace debug
