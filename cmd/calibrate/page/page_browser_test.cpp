// The calibration page in a real browser: headless chromium opens the page with #selftest,
// the page runs its checks and sets bounds as a user's input would, and writes what it shows
// into the DOM, which this test compares with the engine's numbers.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "d2r/image/image_file.h"
#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"
#include "d2r/testing/process.h"
#include "d2r/vision/vision.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "page_writer.h"

namespace {

namespace fs = std::filesystem;
using image::testing::makeRGB;
using image::testing::RGB;
using image::testing::TempDir;
using nlohmann::json;

std::string chromium() {
  if (const char* env = std::getenv("D2R_CHROMIUM"); env && *env) return env;
  return D2R_CHROMIUM;
}

// The DOM after the page's scripts ran, or the screenshot of it.
d2r::testing::Outcome runChromium(const std::string& profileDir, std::vector<std::string> args,
                                  const std::string& stdoutPath) {
  d2r::testing::Run run;
  run.argv = {
      chromium(),
      "--headless",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--user-data-dir=" + profileDir,
  };
  // The sandbox cannot start as root; everyone else keeps it.
  if (geteuid() == 0) run.argv.push_back("--no-sandbox");
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.stdoutPath = stdoutPath;
  run.stderrPath = stdoutPath + ".stderr";
  run.limits = {{RLIMIT_CPU, 120}};
  return d2r::testing::runProcess(run);
}

// Opens path#fragment and returns the JSON the self-test wrote into #selftest-result.
json selftest(const TempDir& tmp, const std::string& path, const std::string& fragment) {
  const std::string out = tmp.path() + "/dom.html";
  const d2r::testing::Outcome o = runChromium(
      tmp.path() + "/profile-" + std::to_string(std::rand()),
      {"--dump-dom", "file://" + fs::absolute(path).string() + "#selftest" + fragment}, out);
  EXPECT_TRUE(o.exited && o.status == 0)
      << o.error << " status " << o.status << " signal " << o.signal << "\n"
      << d2r::testing::slurp(out + ".stderr");
  const std::string dom = d2r::testing::slurp(out);
  const size_t at = dom.find("id=\"selftest-result\"");
  const size_t from = dom.find('>', at);
  const size_t to = dom.find("</pre>", from);
  if (at == std::string::npos || from == std::string::npos || to == std::string::npos) {
    ADD_FAILURE() << "no self-test result in the page's DOM:\n" << dom.substr(0, 2000);
    return json::object();
  }
  return json::parse(dom.substr(from + 1, to - from - 1));
}

int64_t area(const image::Rectangle& r) { return r.empty() ? 0 : r.width() * r.height(); }

// What the engine reads on one region for a range, in %: the strip with the slice reader
// itself, the globe's match share as the same count over the globe's pixels.
double engineReading(const calibrate::PageRegion& r, const vision::ColorRange& range) {
  const vision::Pipeline p;
  int64_t in = 0;
  for (const vision::HSV& c : r.hsv) in += p.colorInRange(c, range) ? 1 : 0;
  const int64_t total = area(r.rect);
  return total == 0 ? 0.0 : static_cast<double>(in) / static_cast<double>(total) * 100;
}

std::string rangeArg(const vision::ColorRange& r) {
  return std::to_string(r.LowerH) + "," + std::to_string(r.LowerS) + "," +
         std::to_string(r.LowerV) + "," + std::to_string(r.UpperH) + "," +
         std::to_string(r.UpperS) + "," + std::to_string(r.UpperV);
}

json rangeJson(const vision::ColorRange& r) {
  return {r.LowerH, r.LowerS, r.LowerV, r.UpperH, r.UpperS, r.UpperV};
}

// A frame with both orbs filled to the given share of their globes' height: liquid with a
// lighter surface line and hues either side of the orb's own, dark glass above.
std::unique_ptr<image::StoredImage> orbFrame(int64_t width, int64_t height, double healthFill,
                                             double manaFill) {
  auto orb = [](int64_t x, int64_t y, int64_t x0, double fill, bool red) -> RGB {
    const int64_t top = 870 + static_cast<int64_t>((1 - fill) * 210);
    const auto shade = static_cast<uint8_t>(110 + (x * 7 + y * 3) % 120);
    const auto tint = static_cast<uint8_t>((x - x0) % 40);
    if (y == top) return red ? RGB{255, 150, 150} : RGB{150, 170, 255};
    if (y < top) return {static_cast<uint8_t>(20 + tint / 4), 18, 24};
    return red ? RGB{shade, static_cast<uint8_t>(tint / 2), static_cast<uint8_t>(tint)}
               : RGB{static_cast<uint8_t>(tint / 3), static_cast<uint8_t>(tint), shade};
  };
  return makeRGB({0, 0, width, height}, [&](int64_t x, int64_t y) -> RGB {
    if (y >= 870 && x >= 240 && x < 600) return orb(x, y, 240, healthFill, true);
    if (y >= 870 && x >= 1330 && x < 1690) return orb(x, y, 1330, manaFill, false);
    return {static_cast<uint8_t>(40 + x % 9), 38, 36};
  });
}

// Globes in which every pixel has a colour of its own: the palette's worst case.
std::unique_ptr<image::StoredImage> distinctColours() {
  return makeRGB({0, 0, 1920, 1080}, [](int64_t x, int64_t y) -> RGB {
    return {static_cast<uint8_t>(x & 255), static_cast<uint8_t>(y & 255),
            static_cast<uint8_t>((x >> 8) * 16 + (y >> 8))};
  });
}

class PageBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (chromium().empty() || !fs::exists(chromium())) {
      GTEST_SKIP() << "chromium not found (set D2R_CHROMIUM): the page's browser test is skipped";
    }
    ASSERT_FALSE(tmp.path().empty());
  }
  TempDir tmp;
};

TEST_F(PageBrowserTest, ShowsWhatTheEngineReadsAtEveryRangeAndNamesAsText) {
  calibrate::PageInput in;
  in.health = {{350, 60, 20, 370, 255, 255}, {355, 80, 100, 365, 255, 255}};
  in.mana = {{226, 100, 20, 240, 255, 255}, {200, 90, 100, 260, 255, 255}};
  const std::vector<std::string> names = {"sample.png", "<img src=x onerror=alert(1)>&amp;\"q'.png",
                                          "distinct.png", "clipped.png",
                                          "bad <b>&\"quotes'</b>.png"};
  {
    auto sample = image::loadImage(std::string(D2R_SOURCE_DIR) + "/testdata/d2r_1080p.png");
    ASSERT_TRUE(sample.ok()) << sample.error().message;
    in.frames.push_back(calibrate::makePageFrame(names[0], *sample.value()));
  }
  in.frames.push_back(calibrate::makePageFrame(names[1], *orbFrame(1920, 1080, 0.6, 0.3)));
  in.frames.push_back(calibrate::makePageFrame(names[2], *distinctColours()));
  // The mana orb lies outside this frame; the health orb is cut at the bottom.
  in.frames.push_back(calibrate::makePageFrame(names[3], *orbFrame(700, 1000, 0.9, 0.5)));
  in.frames.push_back({names[4], "image: unknown format", 0, 0, {}});

  const std::string page = tmp.path() + "/page.html";
  ASSERT_EQ(calibrate::writePage(in, page), std::nullopt);
  const vision::ColorRange probeHealth{340, 50, 60, 372, 250, 255};
  const vision::ColorRange probeMana{210, 120, 80, 250, 255, 240};
  const json r =
      selftest(tmp, page, "&health=" + rangeArg(probeHealth) + "&mana=" + rangeArg(probeMana));
  ASSERT_FALSE(r.contains("failed")) << r.dump();

  EXPECT_GT(r["rangeCases"]["checked"].get<int>(), 1000);
  EXPECT_EQ(r["rangeCases"]["mismatches"], json::array()) << "the page's range test";
  EXPECT_EQ(r["fmtMismatches"], json::array()) << "the page's one-decimal text";
  EXPECT_EQ(r["names"], json(names)) << "file names are shown as text";
  EXPECT_EQ(r["errors"][4], "could not be read: image: unknown format");

  const std::vector<std::pair<std::string, std::pair<vision::ColorRange, vision::ColorRange>>>
      states = {{"configured", {in.health.configured, in.mana.configured}},
                {"suggested", {in.health.suggested, in.mana.suggested}},
                {"probe", {probeHealth, probeMana}}};
  for (const auto& [state, ranges] : states) {
    SCOPED_TRACE(state);
    const json& s = r["states"][state];
    EXPECT_EQ(s["ranges"]["health"], rangeJson(ranges.first));
    EXPECT_EQ(s["ranges"]["mana"], rangeJson(ranges.second));
    EXPECT_EQ(s["textMismatches"], json::array());
    for (size_t f = 0; f < in.frames.size(); ++f) {
      SCOPED_TRACE(names[f]);
      if (!in.frames[f].error.empty()) {
        EXPECT_TRUE(s["frames"][f].is_null());
        continue;
      }
      for (const calibrate::PageRegion& reg : in.frames[f].regions) {
        const bool health = reg.name.starts_with("health");
        const double want = engineReading(reg, health ? ranges.first : ranges.second);
        EXPECT_EQ(s["frames"][f][reg.name].get<double>(), want) << reg.name;
      }
    }
  }
  EXPECT_EQ(r["states"]["probe"]["paste"]["health"],
            ".HealthFilled = {340, 50, 60, 372, 250, 255},");
  if (std::getenv("D2R_PAGE_DUMP")) std::cout << r.dump(1) << "\n";
  // The picture for the README: the page as it opens, at the suggested ranges.
  const std::string shot = D2R_PAGE_SCREENSHOT;
  const d2r::testing::Outcome o =
      runChromium(tmp.path() + "/profile-shot",
                  {"--hide-scrollbars", "--window-size=1400,1500", "--screenshot=" + shot,
                   "file://" + fs::absolute(page).string()},
                  tmp.path() + "/shot.log");
  EXPECT_TRUE(o.exited && o.status == 0) << d2r::testing::slurp(tmp.path() + "/shot.log.stderr");
  auto picture = image::loadImage(shot);
  ASSERT_TRUE(picture.ok()) << picture.error().message;
  EXPECT_EQ(picture.value()->bounds(), (image::Rectangle{0, 0, 1400, 1500}));
  std::cout << "screenshot: " << shot << "\n";
  std::cout << "redraw after one bound, " << in.frames.size() << " frames: median "
            << r["redrawMs"]["median"] << " ms, max " << r["redrawMs"]["max"]
            << " ms (page built in " << r["initMs"] << " ms)\n";
}

TEST_F(PageBrowserTest, APageWithoutReadableFramesOpensAndSaysSo) {
  for (size_t n : {0, 1}) {
    calibrate::PageInput in;
    in.health = {{350, 60, 20, 370, 255, 255}, {350, 60, 20, 370, 255, 255}};
    if (n == 1)
      in.frames.push_back({"gone.png", "open gone.png: no such file or directory", 0, 0, {}});
    const std::string page = tmp.path() + "/empty" + std::to_string(n) + ".html";
    ASSERT_EQ(calibrate::writePage(in, page), std::nullopt);
    const json r = selftest(tmp, page, "");
    ASSERT_FALSE(r.contains("failed")) << r.dump();
    EXPECT_THAT(r["summary"].get<std::string>(), ::testing::HasSubstr("no readable frames"));
    EXPECT_EQ(r["states"]["configured"]["paste"]["health"],
              ".HealthFilled = {350, 60, 20, 370, 255, 255},");
  }
}

}  // namespace
