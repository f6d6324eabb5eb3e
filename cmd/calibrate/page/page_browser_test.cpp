// The calibration page in a real browser: d2r-calibrate writes the page, headless chromium
// opens it with #selftest, the page runs its checks and sets bounds as a user's input would,
// and writes what it shows into the DOM, which this test compares with the calibrator's JSON.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "d2r/gensample/frames.h"
#include "d2r/image/image_file.h"
#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"
#include "d2r/testing/process.h"
#include "page_writer.h"

namespace {

namespace fs = std::filesystem;
using d2r::image::testing::TempDir;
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

// Opens path#fragment and returns the JSON the self-test wrote into #selftest-result; with a
// screenshot path, also takes a picture of the page as the self-test leaves it.
json selftest(const TempDir& tmp, const std::string& path, const std::string& fragment,
              const std::string& screenshot = "") {
  const std::string out = tmp.path() + "/dom.html";
  std::vector<std::string> args = {"--dump-dom"};
  if (!screenshot.empty()) {
    args.insert(args.end(),
                {"--hide-scrollbars", "--window-size=1400,1500", "--screenshot=" + screenshot});
  }
  args.push_back("file://" + fs::absolute(path).string() + "#selftest" + fragment);
  const d2r::testing::Outcome o = runChromium(tmp.path() + "/profile", args, out);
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

std::string rangeArg(const json& r) {
  std::string s;
  for (const char* k : {"LowerH", "LowerS", "LowerV", "UpperH", "UpperS", "UpperV"}) {
    if (!s.empty()) s += ',';
    s += std::to_string(r[k].get<int64_t>());
  }
  return s;
}

// The calibrator's range object as the page's six numbers.
json bounds(const json& r) {
  json a = json::array();
  for (const char* k : {"LowerH", "LowerS", "LowerV", "UpperH", "UpperS", "UpperV"}) {
    a.push_back(r[k]);
  }
  return a;
}

// d2r-calibrate's JSON document for args, run in the scratch folder.
json calibrateJson(const TempDir& tmp, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {D2R_CALIBRATE_EXE, "--json"};
  argv.insert(argv.end(), args.begin(), args.end());
  const d2r::testing::Captured c = d2r::testing::runCaptured(argv, tmp.path());
  EXPECT_TRUE(c.exited) << c.error;
  EXPECT_NE(c.status, 2) << c.err;
  return json::parse(c.out);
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

// Twelve readable frames (the bundled sample, generated ones at fills from empty to full, one
// of them clipped to a smaller screen) and one that is not a PNG; two names hold markup.
TEST_F(PageBrowserTest, ShowsWhatTheCalibratorComputesAtEveryRange) {
  // Names relative to the scratch folder, where the calibrator runs: the page shows them so.
  std::vector<std::string> files = {"d2r_1080p.png"};
  fs::copy_file(D2R_SAMPLE, tmp.path() + "/" + files[0]);
  auto save = [&](const d2r::image::Image& img, const std::string& name) {
    files.push_back(name);
    ASSERT_TRUE(d2r::image::saveImage(img, tmp.path() + "/" + name).ok());
  };
  const std::vector<gensample::FrameParams> params = gensample::spreadFrames(10, 11);
  for (size_t i = 0; i < params.size(); ++i) {
    const gensample::Frame f = gensample::drawFrame(params[i], {240, 870, 1690, 1080});
    ASSERT_TRUE(f.image);
    char name[32];
    std::snprintf(name, sizeof name, "f%zu.png", i);
    save(*f.image, i == 3 ? std::string("<img src=x onerror=alert(1)>&amp;.png") : name);
    // A smaller screen: the mana orb lies outside it, the health orb is cut at the bottom.
    if (i == 4) save(*d2r::image::cropImage(*f.image, {0, 0, 700, 1000}), "clipped.png");
  }
  files.push_back("bad <b>&\"quotes'.png");
  ASSERT_TRUE(d2r::testing::writeFile(tmp.path() + "/" + files.back(), "not a PNG"));

  const std::string page = tmp.path() + "/page.html";
  std::vector<std::string> args = {"--html", "page.html"};
  args.insert(args.end(), files.begin(), files.end());
  const json calibrated = calibrateJson(tmp, args);
  ASSERT_EQ(calibrated["frames"].size(), files.size());

  // A range of one's own per orb, set in the page as typed, and asked of the calibrator.
  const json probe = {{"health",
                       {{"LowerH", 340},
                        {"LowerS", 50},
                        {"LowerV", 60},
                        {"UpperH", 372},
                        {"UpperS", 250},
                        {"UpperV", 255}}},
                      {"mana",
                       {{"LowerH", 210},
                        {"LowerS", 120},
                        {"LowerV", 80},
                        {"UpperH", 250},
                        {"UpperS", 255},
                        {"UpperV", 240}}}};
  std::vector<std::string> probeArgs = {"--health-range", rangeArg(probe["health"]), "--mana-range",
                                        rangeArg(probe["mana"])};
  probeArgs.insert(probeArgs.end(), files.begin(), files.end());
  const json probed = calibrateJson(tmp, probeArgs);

  const std::string shot = D2R_PAGE_SCREENSHOT;
  fs::remove(shot);
  const json r = selftest(
      tmp, page, "&health=" + rangeArg(probe["health"]) + "&mana=" + rangeArg(probe["mana"]), shot);
  ASSERT_FALSE(r.contains("failed")) << r.dump();
  if (std::getenv("D2R_PAGE_DUMP")) std::cout << r.dump(1) << "\n";

  EXPECT_GT(r["rangeCases"]["checked"].get<int>(), 1000);
  EXPECT_EQ(r["rangeCases"]["mismatches"], json::array()) << "the page's range test";
  EXPECT_EQ(r["fmtMismatches"], json::array()) << "the page's one-decimal text";

  // The page's numbers at each range against the calibrator's for the same range.
  struct State {
    const char* name;
    const json& doc;
    const char* range;  // "current" or "suggested" in the calibrator's document
    const char* strip;  // the reading's key in a frame's orb
    const char* globe;
  };
  for (const State& st :
       {State{"configured", calibrated, "current", "current", "globeCurrent"},
        State{"suggested", calibrated, "suggested", "suggested", "globeSuggested"},
        State{"probe", probed, "current", "current", "globeCurrent"}}) {
    SCOPED_TRACE(st.name);
    const json& s = r["states"][st.name];
    EXPECT_EQ(s["textMismatches"], json::array()) << "a shown reading is not its value";
    for (const char* orb : {"health", "mana"}) {
      EXPECT_EQ(s["ranges"][orb], bounds(st.doc[st.range][orb])) << orb;
    }
    for (size_t f = 0; f < files.size(); ++f) {
      const json& want = st.doc["frames"][f];
      SCOPED_TRACE(want["file"].get<std::string>());
      EXPECT_EQ(r["names"][f], want["file"]) << "file names are shown as text";
      if (want.contains("error")) {
        EXPECT_TRUE(s["frames"][f].is_null());
        EXPECT_EQ(r["errors"][f], "could not be read: " + want["error"].get<std::string>());
        continue;
      }
      for (const char* orb : {"health", "mana"}) {
        const json& got = s["frames"][f];
        for (const auto& [region, key] : {std::pair{"_slice", st.strip}, {"_globe", st.globe}}) {
          const json& value = got[std::string(orb) + region];
          // A region outside the frame has no reading in the calibrator's document (null);
          // the page may show it as null or as its empty share, 0.
          if (want[orb][key].is_null()) {
            EXPECT_TRUE(value.is_null() || value == 0) << orb << region << ": " << value;
            continue;
          }
          EXPECT_EQ(value.get<double>(), want[orb][key].get<double>()) << orb << region;
        }
      }
    }
  }
  EXPECT_EQ(r["states"]["probe"]["paste"]["health"],
            ".HealthFilled = {340, 50, 60, 372, 250, 255},");
  EXPECT_EQ(r["states"]["probe"]["paste"]["mana"], ".ManaFilled = {210, 120, 80, 250, 255, 240},");

  // The picture for the README, at the suggested ranges where the self-test ends.
  auto picture = d2r::image::loadImage(shot);
  ASSERT_TRUE(picture.ok()) << picture.status().message();
  EXPECT_EQ(picture.value()->bounds(), (d2r::image::Rectangle{0, 0, 1400, 1500}));
  std::cout << "page of " << files.size() << " frames: " << fs::file_size(page)
            << " bytes; built in " << r["initMs"] << " ms; redraw after one bound: median "
            << r["redrawMs"]["median"] << " ms, max " << r["redrawMs"]["max"] << " ms of "
            << r["redrawMs"]["runs"] << "; screenshot " << shot << "\n";
}

TEST_F(PageBrowserTest, APageWithoutReadableFramesOpensAndSaysSo) {
  calibrator::PageInput in;
  in.health = {{350, 60, 20, 370, 255, 255}, {350, 60, 20, 370, 255, 255}};
  in.frames.push_back({"gone.png", "open gone.png: no such file or directory", 0, 0, {}});
  const std::string page = tmp.path() + "/empty.html";
  ASSERT_TRUE(calibrator::writePage(in, page).ok());
  const json r = selftest(tmp, page, "");
  ASSERT_FALSE(r.contains("failed")) << r.dump();
  EXPECT_THAT(r["summary"].get<std::string>(), ::testing::HasSubstr("no readable frames"));
  EXPECT_EQ(r["errors"],
            json::array({"could not be read: open gone.png: no such file or directory"}));
  EXPECT_EQ(r["states"]["configured"]["paste"]["health"],
            ".HealthFilled = {350, 60, 20, 370, 255, 255},");
}

}  // namespace
