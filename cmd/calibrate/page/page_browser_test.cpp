// The calibration page in a real browser: d2r-calibrate writes the page, headless chromium
// opens it under the DevTools protocol (over --remote-debugging-pipe), and the test works it
// as a user would, with mouse, keyboard and wheel events, holding what it shows against the
// calibrator's JSON for the same frames and ranges.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "d2r/gensample/frames.h"
#include "d2r/image/image_file.h"
#include "d2r/plugin/ranges_file.h"
#include "d2r/testing/browser.h"
#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"
#include "d2r/testing/process.h"
#include "d2r/vision/vision.h"
#include "page_writer.h"

namespace {

namespace fs = std::filesystem;
using d2r::image::testing::TempDir;
using nlohmann::json;

std::string chromium() {
  if (const char* env = std::getenv("D2R_CHROMIUM"); env && *env) return env;
  return D2R_CHROMIUM;
}

using d2r::testing::Browser;
using d2r::testing::Tab;

constexpr int kShift = 8;
constexpr int kCtrl = 2;

std::string rangeArg(const json& r) {
  std::string s;
  for (const auto& v : r) {
    if (!s.empty()) s += ',';
    s += std::to_string(v.get<int64_t>());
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
  return json::parse(c.out, nullptr, false);
}

// The six bounds as the plugin's range.
d2r::HSVRange hsvRange(const json& r) { return {r[0], r[1], r[2], r[3], r[4], r[5]}; }

// The file a download ends in: the browser writes it elsewhere and renames it when whole.
std::string downloaded(const std::string& path) {
  for (int i = 0; i < 600 && !fs::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return d2r::testing::slurp(path);
}

std::array<uint8_t, 3> rgbAt(const std::string& path, int64_t x, int64_t y) {
  auto img = d2r::image::loadImage(path);
  std::array<uint8_t, 3> rgb{};
  if (!img.ok()) return rgb;
  d2r::image::forEachRGB8(*img.value(), {x, y, x + 1, y + 1},
                          [&](int64_t, int64_t, uint8_t r, uint8_t g, uint8_t b) {
                            rgb = {r, g, b};
                          });
  return rgb;
}

class PageBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (chromium().empty() || !fs::exists(chromium())) {
      GTEST_SKIP() << "chromium not found (set D2R_CHROMIUM): the page's browser test is skipped";
    }
    ASSERT_FALSE(tmp.path().empty());
    browser = std::make_unique<Browser>(chromium(), tmp.path() + "/profile",
                                        tmp.path() + "/chromium.log");
    ASSERT_TRUE(browser->started());
  }
  void TearDown() override { browser.reset(); }

  // Opens the page in a new tab of w x h and waits for it to be built.
  std::unique_ptr<Tab> openPage(const std::string& path, int w, int h) {
    auto tab = std::make_unique<Tab>(*browser);
    tab->viewport(w, h);
    EXPECT_TRUE(tab->open("file://" + fs::absolute(path).string())) << "the page did not load";
    const json ready = tab->eval("window.d2rPage && (d2rPage.failed || d2rPage.ready)");
    EXPECT_EQ(ready, true) << ready.dump();
    return tab;
  }

  TempDir tmp;
  std::unique_ptr<Browser> browser;
};

// The readings of one state of the page against the calibrator's for the same range.
void expectReadings(const json& s, const json& doc, const char* range, const char* strip,
                    const char* globe, const std::vector<std::string>& files) {
  EXPECT_EQ(s["textMismatches"], json::array()) << "a shown reading is not its value";
  for (const char* orb : {"health", "mana"}) {
    EXPECT_EQ(s["ranges"][orb], bounds(doc[range][orb])) << orb;
  }
  for (size_t f = 0; f < files.size(); ++f) {
    const json& want = doc["frames"][f];
    SCOPED_TRACE(want["file"].get<std::string>());
    if (want.contains("error")) {
      EXPECT_TRUE(s["frames"][f].is_null());
      continue;
    }
    for (const std::string orb : {"health", "mana"}) {
      for (const auto& [region, key] : {std::pair{"_slice", strip}, {"_globe", globe}}) {
        const json& value = s["frames"][f][orb + region];
        // A region outside the frame has no reading (null) in the calibrator's document, nor
        // in the page.
        if (want[orb][key].is_null()) {
          EXPECT_TRUE(value.is_null()) << orb << region << ": " << value;
          continue;
        }
        EXPECT_EQ(value.get<double>(), want[orb][key].get<double>()) << orb << region;
      }
    }
  }
}

// Truth clicked on the page: frame, orb, in points.
using Clicked = std::map<std::pair<size_t, std::string>, double>;

// The page's summary and flags as the calibrator's document gives them at one of its ranges
// ("current" or "suggested"): per orb, the reading minus the frame's truth (a clicked one
// first), else its fill line, in points, and the frames off by more than 5 of them.
struct PageSummary {
  json orbs = json::object();
  json flags = json::array();
};
PageSummary pageSummary(const json& doc, const char* reading, const Clicked& clicked) {
  PageSummary out;
  const json& frames = doc["frames"];
  std::vector<bool> misread(frames.size()), flagged(frames.size());
  for (const std::string orb : {"health", "mana"}) {
    int n = 0, truths = 0, over = 0, flags = 0;
    double sum = 0;
    json worst;
    for (size_t f = 0; f < frames.size(); ++f) {
      if (frames[f].contains("error")) continue;
      const json& o = frames[f][orb];
      if (o["flagged"].get<bool>()) {
        ++flags;
        flagged[f] = true;
      }
      std::optional<double> ref;
      bool isTruth = true;
      if (const auto it = clicked.find({f, orb}); it != clicked.end()) {
        ref = it->second;
      } else if (o.contains("truth") && !o["truth"].is_null()) {
        ref = o["truth"].get<double>();
      } else if (!o["fillLine"].is_null()) {
        ref = o["fillLine"].get<double>();
        isTruth = false;
      }
      if (!ref || o[reading].is_null()) continue;
      const double d = o[reading].get<double>() - *ref;
      ++n;
      truths += isTruth ? 1 : 0;
      sum += std::abs(d);
      if (std::abs(d) > 5) {
        ++over;
        misread[f] = true;
      }
      if (worst.is_null() || std::abs(d) > std::abs(worst["d"].get<double>())) {
        worst = {{"d", d}, {"file", frames[f]["file"]}};
      }
    }
    out.orbs[orb] = {{"n", n},         {"truths", truths}, {"mean", n ? json(sum / n) : json()},
                     {"worst", worst}, {"over", over},     {"flagged", flags}};
  }
  for (size_t f = 0; f < frames.size(); ++f) {
    out.flags.push_back(frames[f].contains("error")
                            ? json()
                            : json{{"misread", misread[f]}, {"flagged", flagged[f]}});
  }
  return out;
}

void expectSummary(const json& got, const json& flags, const PageSummary& want) {
  for (const char* orb : {"health", "mana"}) {
    SCOPED_TRACE(orb);
    const json& w = want.orbs[orb];
    for (const char* k : {"n", "truths", "over", "flagged"}) EXPECT_EQ(got[orb][k], w[k]) << k;
    if (w["mean"].is_null()) {
      EXPECT_TRUE(got[orb]["mean"].is_null());
      continue;
    }
    EXPECT_NEAR(got[orb]["mean"].get<double>(), w["mean"].get<double>(), 1e-9);
    EXPECT_NEAR(got[orb]["worst"]["d"].get<double>(), w["worst"]["d"].get<double>(), 1e-9);
    EXPECT_EQ(got[orb]["worst"]["file"], w["worst"]["file"]);
  }
  EXPECT_EQ(flags, want.flags);
}

// Eleven readable frames (the bundled sample, generated ones at fills from empty to full), one
// of a smaller screen and one that is not a PNG; two names hold markup.
TEST_F(PageBrowserTest, AUserWorksThePageAndItShowsWhatTheCalibratorComputes) {
  std::vector<std::string> files = {"d2r_1080p.png"};
  fs::copy_file(D2R_SAMPLE, tmp.path() + "/" + files[0]);
  auto save = [&](const d2r::image::Image& img, const std::string& name) {
    files.push_back(name);
    ASSERT_TRUE(d2r::image::saveImage(img, tmp.path() + "/" + name).ok());
  };
  const std::vector<gensample::FrameParams> params =
      gensample::spreadFrames(10, 11, /*realistic=*/true);
  for (size_t i = 0; i < params.size(); ++i) {
    const gensample::Frame f = gensample::drawFrame(params[i], {240, 870, 1690, 1080});
    ASSERT_TRUE(f.image);
    char name[32];
    std::snprintf(name, sizeof name, "f%zu.png", i);
    save(*f.image, i == 3 ? std::string("<img src=x onerror=alert(1)>&amp;.png") : name);
    // A smaller screen, which the calibrator refuses: listed with its error.
    if (i == 4) save(*d2r::image::cropImage(*f.image, {0, 0, 700, 1000}), "clipped.png");
  }
  files.push_back("bad <b>&\"quotes'.png");
  ASSERT_TRUE(d2r::testing::writeFile(tmp.path() + "/" + files.back(), "not a PNG"));

  const std::string page = tmp.path() + "/page.html";
  std::vector<std::string> args = {"--html", "page.html"};
  args.insert(args.end(), files.begin(), files.end());
  const json calibrated = calibrateJson(tmp, args);
  ASSERT_EQ(calibrated["frames"].size(), files.size());

  // A range of one's own per orb, typed into the page, and asked of the calibrator; the
  // health hue typed as 340 to 20, the red across 0.
  const json probe = {{"health", {340, 50, 60, 380, 250, 255}},
                      {"mana", {210, 120, 80, 250, 255, 240}}};
  std::vector<std::string> probeArgs = {"--health-range", rangeArg(probe["health"]), "--mana-range",
                                        rangeArg(probe["mana"])};
  probeArgs.insert(probeArgs.end(), files.begin(), files.end());
  const json probed = calibrateJson(tmp, probeArgs);

  auto tab = openPage(page, 1920, 1080);
  const json r = tab->eval("d2rPage.selftest(null)");
  ASSERT_TRUE(r.is_object() && !r.contains("failed")) << r.dump();
  if (std::getenv("D2R_PAGE_DUMP")) std::cout << r.dump(1) << "\n";

  EXPECT_GT(r["rangeCases"]["checked"].get<int>(), 1000);
  EXPECT_EQ(r["rangeCases"]["mismatches"], json::array()) << "the page's range test";
  EXPECT_EQ(r["ruleMismatches"], json::array()) << "the page's range check and ranges file";
  EXPECT_EQ(r["fmtMismatches"], json::array()) << "the page's one-decimal text";
  // Its own H, S, V on every strip pixel and every sampled globe pixel are the engine's.
  EXPECT_EQ(r["hsv"]["mismatches"], json::array());
  EXPECT_GT(r["hsv"]["stripColours"].get<int>(), 1000);
  EXPECT_GT(r["hsv"]["globeSamples"].get<int>(), 20000);
  EXPECT_GE(r["contrast"]["ratio"].get<double>(), 4.5) << r["contrast"].dump();

  expectReadings(r["states"]["configured"], calibrated, "current", "current", "globeCurrent",
                 files);
  expectReadings(r["states"]["suggested"], calibrated, "suggested", "suggested", "globeSuggested",
                 files);
  for (size_t f = 0; f < files.size(); ++f) {
    EXPECT_EQ(r["names"][f], calibrated["frames"][f]["file"]) << "file names are shown as text";
    if (calibrated["frames"][f].contains("error")) {
      EXPECT_EQ(r["errors"][f],
                "could not be read: " + calibrated["frames"][f]["error"].get<std::string>());
    }
  }

  // Layout: the controls beside at least six whole cards.
  const int cards = tab->eval("d2rPage.visibleCards()").get<int>();
  EXPECT_GE(cards, 6);
  const std::string shots = D2R_PAGE_SCREENSHOTS;
  tab->screenshot(shots + "/page-1920x1080.png");

  // The probe typed into the fields, as a user types; each field left with Tab.
  const std::vector<std::pair<std::string, std::string>> typed = {
      {"health-from", "340"}, {"health-to", "20"},  {"health-ls", "50"}, {"health-lv", "60"},
      {"health-us", "250"},   {"mana-from", "210"}, {"mana-to", "250"},  {"mana-ls", "120"},
      {"mana-lv", "80"},      {"mana-uv", "240"}};
  for (const auto& [id, text] : typed) {
    tab->type(id, text);
    tab->key("Tab", "Tab", 9);
  }
  tab->eval("d2rPage.flush()");
  EXPECT_EQ(tab->eval("d2rPage.range('health')"), probe["health"]) << "340 to 20 wraps";
  EXPECT_EQ(tab->eval("d2rPage.range('mana')"), probe["mana"]);
  expectReadings(tab->eval("d2rPage.snapshot()"), probed, "current", "current", "globeCurrent",
                 files);

  // Invalid text is marked, not used, and reverted when the field is left.
  tab->type("health-ls", "abc");
  EXPECT_EQ(tab->eval("document.getElementById('health-ls').getAttribute('aria-invalid')"), "true");
  EXPECT_EQ(tab->eval("d2rPage.range('health')"), probe["health"]);
  tab->type("health-ls", "251");  // above upper S
  EXPECT_EQ(tab->eval("document.getElementById('health-ls').getAttribute('aria-invalid')"), "true");
  tab->key("Tab", "Tab", 9);
  EXPECT_EQ(tab->eval("document.getElementById('health-ls').value"), "50");

  // Arrow keys step, the wheel does not edit, undo and redo.
  tab->click(tab->at("#health-lv"));
  tab->key("ArrowUp", "ArrowUp", 38);
  EXPECT_EQ(tab->eval("d2rPage.range('health')[2]"), 61);
  tab->wheel(tab->at("#health-lv"), -120);
  EXPECT_EQ(tab->eval("d2rPage.range('health')[2]"), 61);
  tab->key("z", "KeyZ", 90, kCtrl);
  EXPECT_EQ(tab->eval("d2rPage.range('health')[2]"), 60);
  tab->key("z", "KeyZ", 90, kCtrl | kShift);
  EXPECT_EQ(tab->eval("d2rPage.range('health')[2]"), 61);
  tab->key("z", "KeyZ", 90, kCtrl);
  tab->key("Tab", "Tab", 9);
  EXPECT_EQ(tab->eval("d2rPage.range('health')"), probe["health"]);

  // The hue circle: the "to" end dragged from 20 round to 30, then undone.
  auto onWheel = [&](double hue) {
    const auto [x0, y0] = tab->at("#health-wheel", 0, 0);
    const double a = (hue - 90) * M_PI / 180;
    return std::pair{x0 + 66 + std::cos(a) * 44, y0 + 66 + std::sin(a) * 44};
  };
  tab->mouse("mouseMoved", onWheel(20.5));
  tab->mouse("mousePressed", onWheel(20.5));
  for (double h = 22; h <= 30; h += 2) tab->mouse("mouseMoved", onWheel(h));
  tab->mouse("mouseReleased", onWheel(30));

  EXPECT_EQ(tab->eval("d2rPage.range('health')"), json({340, 50, 60, 390, 250, 255}));
  tab->key("z", "KeyZ", 90, kCtrl);
  EXPECT_EQ(tab->eval("d2rPage.range('health')"), probe["health"]);

  // The pixel under the mouse: a strip pixel of f0.png (frame 1), its place, RGB and HSV.
  const auto strip = [&](int frame, const char* orb, int row) {
    const std::string sel =
        "canvas.s[data-frame='" + std::to_string(frame) + "'][data-orb='" + orb + "']";
    return tab->onCanvas(sel, 10, 145, 5, row);
  };
  const Tab::CanvasPoint hover = strip(1, "health", 100);
  tab->mouse("mouseMoved", hover.at);
  const auto rgb = rgbAt(tmp.path() + "/f0.png", 415 + hover.px, 915 + hover.py);
  const d2r::vision::HSV hsv = d2r::vision::RGBToHSV8(rgb[0], rgb[1], rgb[2]);
  const std::string readout = tab->eval("d2rPage.pixelText()");
  EXPECT_THAT(readout, ::testing::HasSubstr("x " + std::to_string(415 + hover.px) + ", y " +
                                            std::to_string(915 + hover.py)));
  EXPECT_THAT(readout,
              ::testing::HasSubstr("RGB " + std::to_string(rgb[0]) + ", " + std::to_string(rgb[1]) +
                                   ", " + std::to_string(rgb[2])));
  EXPECT_THAT(readout,
              ::testing::HasSubstr("H " + std::to_string(hsv.H) + "  S " + std::to_string(hsv.S) +
                                   "  V " + std::to_string(hsv.V)));

  // Shift+click on a pixel the range rejects (the HUD's corner) takes it in; undo gives it back.
  const std::string globe = "canvas.g[data-frame='1'][data-orb='health']";
  const Tab::CanvasPoint corner = tab->onCanvas(globe, 360, 210, 3, 2);
  tab->mouse("mouseMoved", corner.at);
  EXPECT_THAT(tab->eval("d2rPage.pixelText()").get<std::string>(),
              ::testing::HasSubstr("rejected"));
  const auto hud = rgbAt(tmp.path() + "/f0.png", 240 + corner.px, 870 + corner.py);
  const d2r::vision::HSV hudHsv = d2r::vision::RGBToHSV8(hud[0], hud[1], hud[2]);
  tab->click(corner.at, kShift);
  const json w = tab->eval("d2rPage.range('health')");
  const d2r::vision::ColorRange wide{w[0], w[1], w[2], w[3], w[4], w[5]};
  EXPECT_TRUE(d2r::vision::Pipeline().colorInRange(hudHsv, wide)) << w.dump();
  EXPECT_FALSE(tab->eval("d2rPage.pixelText()").get<std::string>().find("rejected") == 0);
  tab->key("z", "KeyZ", 90, kCtrl);
  EXPECT_EQ(tab->eval("d2rPage.range('health')"), probe["health"]);
  EXPECT_EQ(tab->eval("document.getElementById('large').hidden"), true)
      << "a shift+click does not open the frame";

  // A click on a globe opens the frame large; Escape closes it.
  tab->click(tab->at(globe));
  EXPECT_EQ(tab->eval("document.getElementById('large').hidden"), false);
  tab->key("Escape", "Escape", 27);
  EXPECT_EQ(tab->eval("document.getElementById('large').hidden"), true);

  // Truth by a click on both strips of three frames and on the health strip of a fourth; the
  // summary and the flags follow, and are what the calibrator's readings at the same range and
  // its fill lines give.
  struct Truth {
    size_t frame;
    int64_t health, mana;  // the rows clicked; -1: not clicked
  };
  std::vector<Truth> clicks;
  Clicked clicked;
  // A click records truth only with "record truth" on.
  tab->click(tab->at("#truth-mode"));
  ASSERT_EQ(tab->eval("document.getElementById('truth-mode').checked"), true);
  const auto truthOf = [](int64_t row) { return (145.0 - static_cast<double>(row)) / 145 * 100; };
  for (const auto& [frame, h, m] : {std::tuple{size_t{1}, 40, 100},
                                    {size_t{2}, 0, 144},
                                    {size_t{5}, 72, 10},
                                    {size_t{7}, 50, -1}}) {
    Truth t{frame, -1, -1};
    for (const auto& [orb, row, to] : {std::tuple{"health", h, &t.health}, {"mana", m, &t.mana}}) {
      if (row < 0) continue;
      const Tab::CanvasPoint p = strip(static_cast<int>(frame), orb, row);
      tab->click(p.at);
      *to = p.py;
      clicked[{frame, orb}] = truthOf(p.py);
    }
    clicks.push_back(t);
  }
  expectSummary(tab->eval("d2rPage.summary()"), tab->eval("d2rPage.snapshot().flags"),
                pageSummary(probed, "current", clicked));

  // The export, downloaded as a user's click downloads it: the frames with both orbs' truth,
  // as --truth takes them; the one with the health's alone is left out, and the page says so.
  const std::string downloads = tmp.path() + "/downloads";
  fs::create_directories(downloads);
  browser->call("Browser.setDownloadBehavior", {{"behavior", "allow"}, {"downloadPath", downloads}},
                "");
  tab->click(tab->at("#export"));
  const std::string truthFile = downloads + "/truth.tsv";
  const std::string truth = downloaded(truthFile);
  std::string want = "file\thealth\tmana\n";
  auto pct = [&](int64_t row) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", std::round(truthOf(row) * 100) / 100);
    return std::string(b);
  };
  for (const Truth& t : clicks) {
    if (t.mana < 0) continue;
    want += calibrated["frames"][t.frame]["file"].get<std::string>() + "\t" + pct(t.health) + "\t" +
            pct(t.mana) + "\n";
  }
  EXPECT_EQ(truth, want);
  EXPECT_THAT(tab->eval("document.getElementById('export-note').textContent").get<std::string>(),
              ::testing::HasSubstr("1 frame with one orb's truth left out"));
  // Read back by the calibrator: every exported truth is the frame's truth, and the page the
  // calibrator writes with it shows its summary, flags and verdict.
  std::vector<std::string> truthArgs = {"--truth", truthFile, "--html", "truth.html"};
  truthArgs.insert(truthArgs.end(), files.begin(), files.end());
  const json back = calibrateJson(tmp, truthArgs);
  ASSERT_TRUE(back.contains("frames")) << back.dump().substr(0, 500);
  for (const Truth& t : clicks) {
    const json& f = back["frames"][t.frame];
    if (t.mana < 0) {
      EXPECT_TRUE(f["health"]["truth"].is_null()) << t.frame;
      continue;
    }
    EXPECT_NEAR(f["health"]["truth"].get<double>(), std::stod(pct(t.health)), 1e-9) << t.frame;
    EXPECT_NEAR(f["mana"]["truth"].get<double>(), std::stod(pct(t.mana)), 1e-9) << t.frame;
  }
  {
    // The truth set on the first page and not exported (frame 7's health alone) is found
    // again by the page of the same frames, from the browser's storage.
    auto truthTab = openPage(tmp.path() + "/truth.html", 1920, 1080);
    expectSummary(truthTab->eval("d2rPage.summary()"), truthTab->eval("d2rPage.snapshot().flags"),
                  pageSummary(back, "suggested", {{{7, "health"}, clicked[{7, "health"}]}}));
    const std::string verdict =
        truthTab->eval("document.getElementById('verdict').textContent").get<std::string>();
    for (const auto& [orb, title] : {std::pair{"health", "Health"}, {"mana", "Mana"}}) {
      const json& t = back["trust"][orb];
      std::string line = std::string(title) +
                         " suggestion: " + (t["trusted"].get<bool>() ? "trusted" : "not trusted");
      for (size_t i = 0; i < t["reasons"].size(); ++i) {
        line += (i ? "; " : " — ") + t["reasons"][i].get<std::string>();
      }
      EXPECT_THAT(verdict, ::testing::HasSubstr(line));
    }
  }
  tab->front();

  // Save ranges: the ranges on the page as the ranges file --save-ranges writes, which the
  // calibrator reads back (--ranges) to the page's readings, frame by frame.
  tab->click(tab->at("#save-ranges"));
  const std::string rangesFile = downloads + "/ranges.json";
  EXPECT_EQ(downloaded(rangesFile),
            d2r::rangesJson(hsvRange(probe["health"]), hsvRange(probe["mana"])));
  std::vector<std::string> rangesArgs = {"--ranges", rangesFile, "--html", "ranges.html"};
  rangesArgs.insert(rangesArgs.end(), files.begin(), files.end());
  expectReadings(tab->eval("d2rPage.snapshot()"), calibrateJson(tmp, rangesArgs), "current",
                 "current", "globeCurrent", files);
  {
    // The page of that run calls the range it compares with after the file, as the report does.
    auto checked = openPage(tmp.path() + "/ranges.html", 1366, 768);
    EXPECT_EQ(checked->eval("document.getElementById('health-configured').textContent"),
              "checked (" + rangesFile + ")");
  }
  tab->front();
  // A suggestion the calibrator does not trust is saved as it stands, with the doubt said.
  const auto saveNote = [&] {
    return tab->eval("document.getElementById('save-note').textContent").get<std::string>();
  };
  EXPECT_THAT(saveNote(), ::testing::Not(::testing::HasSubstr("does not trust")));
  tab->click(tab->at("#mana-suggested"));
  tab->click(tab->at("#save-ranges"));
  EXPECT_EQ(
      saveNote().find("Mana: the suggestion the calibrator does not trust") != std::string::npos,
      !calibrated["trust"]["mana"]["trusted"].get<bool>())
      << saveNote();
  tab->key("z", "KeyZ", 90, kCtrl);
  EXPECT_EQ(tab->eval("d2rPage.range('mana')"), probe["mana"]);
  // The page refuses to save what the plugin would refuse to load, in the plugin's words.
  for (const json& r :
       {json{340, 50, 60, 380, 250, 255}, json{-1, 0, 0, 10, 255, 255},
        json{361, 0, 0, 400, 255, 255}, json{10, 0, 0, 5, 255, 255}, json{5, 0, 0, 366, 255, 255},
        json{0, 0, 0, 360, 255, 255}, json{0, 256, 0, 10, 255, 255}, json{0, 0, 0, 10, 255, -1},
        json{0, 100, 0, 10, 50, 255}, json{0, 0, 200, 10, 255, 100},
        json{360, 0, 0, 720, 255, 255}}) {
    const auto want = d2r::checkRange(hsvRange(r));
    EXPECT_EQ(tab->eval("d2rPage.rangeError(" + r.dump() + ")"), want ? json(*want) : json())
        << r.dump();
  }

  tab->viewport(1366, 768);
  tab->eval("new Promise((r) => requestAnimationFrame(() => r(0)))");
  EXPECT_GE(tab->eval("d2rPage.visibleCards()").get<int>(), 2);
  tab->screenshot(shots + "/page-1366x768.png");
  // At 800 px the page still fits across, controls and a card beside them.
  tab->viewport(800, 900);
  tab->eval("new Promise((r) => requestAnimationFrame(() => r(0)))");
  EXPECT_LE(tab->eval("document.documentElement.scrollWidth").get<int>(), 800);
  EXPECT_GE(tab->eval("d2rPage.visibleCards()").get<int>(), 1);
  tab->screenshot(shots + "/page-800x900.png");
  std::cout << "page of " << files.size() << " frames: " << fs::file_size(page)
            << " bytes; open in " << r["openMs"] << " ms; redraw after one bound: median "
            << r["redrawMs"]["median"] << " ms, max " << r["redrawMs"]["max"] << " ms of "
            << r["redrawMs"]["runs"] << "; " << cards
            << " whole cards at 1920x1080; screenshots in " << shots << "\n";
}

TEST_F(PageBrowserTest, APageWithoutReadableFramesOpensAndSaysSo) {
  calibratetool::PageInput in;
  in.health = {{350, 60, 20, 370, 255, 255}, {350, 60, 20, 370, 255, 255}, {}, ""};
  in.frames.push_back(
      {"gone.png", "open gone.png: no such file or directory", 0, 0, {}, {}, {}, {}});
  const std::string page = tmp.path() + "/empty.html";
  ASSERT_TRUE(calibratetool::writePage(in, page).ok());
  auto tab = openPage(page, 1366, 768);
  const json r = tab->eval("d2rPage.selftest(null)");
  ASSERT_TRUE(r.is_object() && !r.contains("failed")) << r.dump();
  EXPECT_THAT(r["summary"].get<std::string>(), ::testing::HasSubstr("no readable frames"));
  EXPECT_EQ(r["errors"],
            json::array({"could not be read: open gone.png: no such file or directory"}));
  EXPECT_EQ(r["states"]["configured"]["paste"]["health"],
            ".HealthFilled = {350, 60, 20, 370, 255, 255},");
  // Saved, they are the configured ranges, not an untrusted suggestion.
  tab->eval("document.getElementById('save-ranges').click()");
  const std::string note = tab->eval("document.getElementById('save-note').textContent");
  EXPECT_THAT(note, ::testing::HasSubstr("no frame could be read"));
  EXPECT_THAT(note, ::testing::Not(::testing::HasSubstr("does not trust")));
}

// A session's worth of noisy frames: the page's size a frame, how soon it opens and how fast
// a drag redraws it. Reported, not asserted: the machine's load decides the times.
TEST_F(PageBrowserTest, TwoHundredNoisyFramesOpenAndFollowADrag) {
  const int count = 200;
  const std::vector<gensample::FrameParams> params = gensample::spreadFrames(count, 3);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 6);
  for (int i = 0; i < count; ++i) {
    gensample::Frame f = gensample::drawFrame(params[i], {240, 870, 1690, 1080});
    ASSERT_TRUE(f.image);
    // Capture noise on every channel of the orbs' regions, as a real screenshot has.
    auto& img = *f.image;
    for (int64_t y = 870; y < 1080; ++y) {
      auto* row = const_cast<uint8_t*>(img.row(y));
      for (int64_t x = 240; x < 1690; ++x) {
        for (int c = 0; c < 3; ++c) {
          uint8_t& v = row[x * 3 + c];
          v = static_cast<uint8_t>(std::clamp(v + std::lround(noise(rng)), 0L, 255L));
        }
      }
    }
    char name[32];
    std::snprintf(name, sizeof name, "n%03d.png", i);
    ASSERT_TRUE(d2r::image::saveImage(img, tmp.path() + "/" + name).ok());
  }
  const auto timed = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {D2R_CALIBRATE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto t0 = std::chrono::steady_clock::now();
    const d2r::testing::Captured c = d2r::testing::runCaptured(argv, tmp.path());
    EXPECT_EQ(c.status, 0) << c.err;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  const double plain = timed({"."});
  const double withPage = timed({"--html", "page.html", "."});
  const double mb = static_cast<double>(fs::file_size(tmp.path() + "/page.html")) / 1e6;

  auto tab = openPage(tmp.path() + "/page.html", 1920, 1080);
  const double openMs = tab->eval("d2rPage.openMs()").get<double>();
  // What a user waits for: the cards in the window painted.
  EXPECT_TRUE(tab->waitFor("d2rPage.firstCardsMs() !== null"));
  const double firstCardsMs = tab->eval("d2rPage.firstCardsMs()").get<double>();
  // Scrolling down the frames with the wheel, every frame's interval taken by the page.
  tab->eval(
      "window.d2rFrames = []; (function tick(t0) { requestAnimationFrame((t) => { "
      "if (window.d2rFrames) { if (t0) d2rFrames.push(t - t0); tick(t); } }); })(0)");
  const auto over = tab->at("#frames", 0.5, 0.5);
  for (int notch = 0; notch < 60; ++notch) {
    tab->wheel(over, 120);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  std::vector<double> frames =
      tab->eval("(() => { const f = d2rFrames; window.d2rFrames = null; return f; })()")
          .get<std::vector<double>>();
  std::sort(frames.begin(), frames.end());
  const double p95 = frames.empty() ? 0 : frames[frames.size() * 95 / 100];
  const auto slow = std::count_if(frames.begin(), frames.end(), [](double d) { return d > 50; });
  std::cout << count << " noisy frames: first cards painted at " << firstCardsMs
            << " ms; scrolling 60 wheel notches: frame interval median "
            << (frames.empty() ? 0 : frames[frames.size() / 2]) << " ms, p95 " << p95 << " ms, "
            << slow << " of " << frames.size() << " over 50 ms\n";
  tab->eval("window.scrollTo(0, 0)");
  // A drag along the health V histogram, one redraw a step.
  const std::pair<double, double> left = tab->at("#health-hist-V", 0, 0.5);
  const double x0 = left.first, y0 = left.second;
  const double x1 = tab->at("#health-hist-V", 1, 0.5).first;
  const json r = tab->eval("d2rPage.range('health')");
  const double lv = r[2].get<double>();
  auto atV = [&](double v) { return std::pair{x0 + (v + 0.5) / 256 * (x1 - x0), y0}; };
  tab->mouse("mouseMoved", atV(lv));
  tab->mouse("mousePressed", atV(lv));
  std::vector<double> steps;
  const auto t0 = std::chrono::steady_clock::now();
  for (int k = 1; k <= 30; ++k) {
    tab->mouse("mouseMoved", atV(lv + (k % 2 ? k : -k) / 2.0));
    steps.push_back(
        tab->eval("new Promise((r) => requestAnimationFrame(() => r(d2rPage.lastMs())))")
            .get<double>());
  }
  const double dragS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  tab->mouse("mouseReleased", atV(lv));
  std::sort(steps.begin(), steps.end());
  std::cout << count << " noisy frames: page " << mb << " MB (" << mb / count
            << " MB a frame); run " << plain << " s without --html, " << withPage << " s with it ("
            << withPage / plain << "x); open in " << openMs << " ms; drag redraw median "
            << steps[15] << " ms, max " << steps.back() << " ms; 30 drag steps in " << dragS
            << " s (" << 30 / dragS << " steps a second, round trips to the test included)\n";
}

// A page of thirty realistic frames, one with its truth given, worked as a demanding user
// works it: scrolled with the wheel, truth set and undone under "worst difference first",
// reloaded, fields typed into with typos, the large view from the keyboard.
class PageInUseTest : public PageBrowserTest {
 protected:
  void SetUp() override {
    PageBrowserTest::SetUp();
    if (IsSkipped()) return;
    const std::vector<gensample::FrameParams> params =
        gensample::spreadFrames(30, 5, /*realistic=*/true);
    for (size_t i = 0; i < params.size(); ++i) {
      const gensample::Frame f = gensample::drawFrame(params[i], {240, 870, 1690, 1080});
      ASSERT_TRUE(f.image);
      char name[32];
      std::snprintf(name, sizeof name, "n%02zu.png", i);
      ASSERT_TRUE(d2r::image::saveImage(*f.image, tmp.path() + "/" + name).ok());
    }
    ASSERT_TRUE(d2r::testing::writeFile(tmp.path() + "/truth.tsv",
                                        "file\thealth\tmana\nn00.png\t40.7\t50\n"));
    const d2r::testing::Captured c = d2r::testing::runCaptured(
        {D2R_CALIBRATE_EXE, "--truth", "truth.tsv", "--html", "page.html", "."}, tmp.path());
    ASSERT_EQ(c.status, 0) << c.err;
  }
  std::string page() const { return tmp.path() + "/page.html"; }

  static std::string strip(int frame, const char* orb) {
    return "canvas.s[data-frame='" + std::to_string(frame) + "'][data-orb='" + orb + "']";
  }
  // The frame's truth set on the page, or null.
  static json truthOf(Tab& tab, int frame, const char* orb) {
    return tab.eval("d2rPage.truths()[" + std::to_string(frame) + "]['" + orb + "'] ?? null");
  }
};

TEST_F(PageInUseTest, ThePanelAndTheReadoutStayInViewWhileTheWheelScrolls) {
  for (const auto& [w, h] : {std::pair{1920, 1080}, {1366, 768}, {800, 900}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto tab = openPage(page(), w, h);
    const auto over = tab->at("#frames", 0.5, 0.2);
    for (int notch = 0; notch < 12; ++notch) tab->wheel(over, 120);
    // The wheel scrolls smoothly: until it stops.
    tab->eval(
        "new Promise((r) => { let y = -1; const t = setInterval(() => { if (scrollY === y) "
        "{ clearInterval(t); r(0); } y = scrollY; }, 150); })");
    EXPECT_GT(tab->eval("window.scrollY").get<double>(), 500);
    const json panel = tab->eval(
        "(() => { const b = document.getElementById('panel').getBoundingClientRect(); "
        "return [b.top, b.bottom]; })()");
    EXPECT_NEAR(panel[0].get<double>(), 0, 1) << "the panel scrolled away";
    EXPECT_LE(panel[1].get<double>(), h + 1);
    for (const char* id : {"verdict", "summary", "health-from", "undo"}) {
      const json b = tab->eval("(() => { const b = document.getElementById('" + std::string(id) +
                               "').getBoundingClientRect(); return [b.top, b.bottom]; })()");
      EXPECT_GE(b[0].get<double>(), 0) << id;
      EXPECT_LE(b[1].get<double>(), h) << id;
    }
    // The readout beside the pointer, whole, over a strip of a card scrolled to.
    const int frame = tab->eval(
                             "(() => { for (const c of document.querySelectorAll('canvas.s')) { "
                             "const b = c.getBoundingClientRect(); if (b.top > 100 && b.bottom < "
                             "innerHeight - 100 && b.left > 0) return Number(c.dataset.frame); } "
                             "return -1; })()")
                          .get<int>();
    ASSERT_GE(frame, 0);
    const json b = tab->eval("(() => { const b = document.querySelector(\"" + strip(frame, "mana") +
                             "\").getBoundingClientRect(); return [b.left, b.top, b.width, "
                             "b.height]; })()");
    const std::pair<double, double> p = {b[0].get<double>() + 5,
                                         b[1].get<double>() + b[3].get<double>() / 2};
    tab->mouse("mouseMoved", p);
    const json r = tab->eval(
        "(() => { const e = document.getElementById('pixel'); const b = "
        "e.getBoundingClientRect(); return e.hidden ? null : [b.left, b.top, b.right, b.bottom]; "
        "})()");
    ASSERT_FALSE(r.is_null()) << "no readout";
    EXPECT_GE(r[0].get<double>(), 0);
    EXPECT_GE(r[1].get<double>(), 0);
    EXPECT_LE(r[2].get<double>(), w);
    EXPECT_LE(r[3].get<double>(), h);
    const bool under = p.first >= r[0] && p.first <= r[2] && p.second >= r[1] && p.second <= r[3];
    EXPECT_FALSE(under) << "the readout covers the pointer";
    const double dx = std::max({0.0, r[0].get<double>() - p.first, p.first - r[2].get<double>()});
    const double dy = std::max({0.0, r[1].get<double>() - p.second, p.second - r[3].get<double>()});
    EXPECT_LE(std::hypot(dx, dy), 40) << "the readout is not beside the pointer";
    EXPECT_THAT(tab->eval("d2rPage.pixelText()").get<std::string>(),
                ::testing::HasSubstr("Mana strip"));
    if (w == 1920) tab->screenshot(std::string(D2R_PAGE_SCREENSHOTS) + "/page-scrolled.png");
  }
}

// The first window's globes come before the page's script, the rest after it: the page starts
// before they are read, and a card past the first window still shows its globes, on the card
// and large.
TEST_F(PageInUseTest, CardsWhoseGlobesFollowTheScriptShowThem) {
  const std::string html = d2r::testing::slurp(page());
  const size_t script = html.find("<script>'use strict'");
  ASSERT_NE(script, std::string::npos);
  EXPECT_LT(html.find("id=\"s29\""), script);
  EXPECT_LT(html.find("id=\"g23\""), script);
  EXPECT_GT(html.find("id=\"g24\""), script);
  auto tab = openPage(page(), 1920, 1080);
  const std::string globe =
      "document.querySelector(\"canvas.g[data-frame='29'][data-orb='mana']\")";
  tab->eval(globe + ".scrollIntoView()");
  // Painted once the card comes on screen: some pixel of its globe is not blank.
  const json painted = tab->eval(
      "new Promise((r) => { const t0 = performance.now(); const t = setInterval(() => { const c "
      "= " +
      globe +
      "; const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data; if "
      "(d.some((v, k) => k % 4 < 3 && v > 0) || performance.now() - t0 > 5000) { "
      "clearInterval(t); r(d.some((v, k) => k % 4 < 3 && v > 0)); } }, 50); })");
  EXPECT_EQ(painted, true);
  tab->click(tab->at("canvas.g[data-frame='29'][data-orb='mana']", 0.5, 0.5));
  EXPECT_EQ(tab->eval("document.getElementById('large').hidden"), false);
  EXPECT_THAT(tab->eval("document.getElementById('large-body').textContent").get<std::string>(),
              ::testing::HasSubstr("globe match"));
}

TEST_F(PageInUseTest, TruthIsAGestureThatCanBeUndoneAndSurvivesAReload) {
  auto tab = openPage(page(), 1920, 1080);
  // Without "record truth", a click on a strip opens the frame and leaves its truth, the
  // given one included.
  tab->click(tab->at(strip(0, "health"), 0.5, 0.2));
  EXPECT_EQ(tab->eval("document.getElementById('large').hidden"), false);
  tab->key("Escape", "Escape", 27);
  EXPECT_TRUE(truthOf(*tab, 0, "health").is_null());
  EXPECT_THAT(tab->eval("d2rPage.cardText(0)").get<std::string>(),
              ::testing::HasSubstr("truth 40.7 (given)"));

  // Under "worst difference first", a truth click and a second at the same point: the order
  // holds under the pointer, so both land on the same frame.
  tab->eval(
      "(() => { const s = document.getElementById('sort'); s.value = 'worst'; "
      "s.dispatchEvent(new Event('change')); })()");
  tab->click(tab->at("#truth-mode"));
  tab->eval("window.scrollTo(0, 0)");
  const int frame =
      tab->eval(
             "Number(document.querySelector('#frames .card:nth-child(3) canvas.s').dataset.frame)")
          .get<int>();
  const std::string sel = strip(frame, "health");
  const Tab::CanvasPoint first = tab->onCanvas(sel, 10, 145, 5, 100);
  tab->click(first.at);
  const double t1 = (145.0 - static_cast<double>(first.py)) / 145;
  EXPECT_DOUBLE_EQ(truthOf(*tab, frame, "health").get<double>(), t1);
  const std::string under = "(() => { const e = document.elementFromPoint(" +
                            std::to_string(first.at.first) + ", " +
                            std::to_string(first.at.second) + "); return e.dataset.frame; })()";
  EXPECT_EQ(tab->eval(under), std::to_string(frame)) << "the grid re-sorted under the pointer";
  const Tab::CanvasPoint second = {{first.at.first, first.at.second - 30}, first.px, 0};
  tab->click(second.at);
  const double t2 = truthOf(*tab, frame, "health").get<double>();
  EXPECT_GT(t2, t1) << "the second click landed elsewhere";
  EXPECT_EQ(tab->eval("d2rPage.truths().filter((t) => Object.keys(t).length).length"), 1);
  // The pointer leaves the frames: the order catches up.
  tab->mouse("mouseMoved", tab->at("#summary"));

  // Undo and redo take truth as they take ranges.
  tab->key("z", "KeyZ", 90, kCtrl);
  EXPECT_DOUBLE_EQ(truthOf(*tab, frame, "health").get<double>(), t1);
  tab->key("z", "KeyZ", 90, kCtrl);
  EXPECT_TRUE(truthOf(*tab, frame, "health").is_null());
  tab->key("z", "KeyZ", 90, kCtrl | kShift);
  tab->key("z", "KeyZ", 90, kCtrl | kShift);
  EXPECT_DOUBLE_EQ(truthOf(*tab, frame, "health").get<double>(), t2);

  // A reload keeps it, marked as set here.
  tab->cmd("Page.reload", json::object());
  ASSERT_TRUE(browser->waitEvent("Page.loadEventFired", std::chrono::seconds(60)));
  ASSERT_EQ(tab->eval("d2rPage.ready"), true);
  EXPECT_DOUBLE_EQ(truthOf(*tab, frame, "health").get<double>(), t2);
  tab->eval("document.querySelector(\"" + sel + "\").scrollIntoView()");
  EXPECT_TRUE(tab->waitFor("d2rPage.cardText(" + std::to_string(frame) + ").includes('now')"));
  EXPECT_THAT(tab->eval("d2rPage.cardText(" + std::to_string(frame) + ")").get<std::string>(),
              ::testing::HasSubstr("(set here)"));

  // Precise truth in the large view: a row from the keyboard, empty and full.
  tab->eval("document.querySelector(\"" + strip(frame, "mana") + "\").closest('.card').focus()");
  tab->typedKey("Enter", "Enter", 13, "\r");
  tab->nextFrame();
  ASSERT_EQ(tab->eval("document.getElementById('large').hidden"), false)
      << "Enter on a card closed what it opened";
  tab->eval("document.querySelector('#large-body canvas[data-kind=strip][data-orb=mana]').focus()");
  for (int i = 0; i < 3; ++i) tab->key("ArrowDown", "ArrowDown", 40);
  tab->key("Enter", "Enter", 13);
  const std::string readout = tab->eval("d2rPage.pixelText()");
  const int row = std::stoi(readout.substr(readout.find(", y ") + 4)) - 915;
  EXPECT_DOUBLE_EQ(truthOf(*tab, frame, "mana").get<double>(), (145.0 - row) / 145) << readout;
  tab->click(tab->at("#large-mana-empty"));
  EXPECT_EQ(truthOf(*tab, frame, "mana"), 0);
  tab->click(tab->at("#large-mana-full"));
  EXPECT_EQ(truthOf(*tab, frame, "mana"), 1);
  // Tab and shift+Tab go round the large view and the panel beside it, the range fields
  // included; nothing behind the large view takes the focus.
  bool reachedField = false;
  for (int i = 0; i < 60; ++i) {
    tab->key("Tab", "Tab", 9, i % 10 == 9 ? kShift : 0);
    EXPECT_EQ(tab->eval("!!document.activeElement.closest('#large, #panel')"), true) << "Tab " << i;
    reachedField =
        reachedField || tab->eval("document.activeElement.id === 'health-lv'").get<bool>();
  }
  EXPECT_TRUE(reachedField) << "Tab never reached the range fields";
  // F6 moves from the large view to the range controls, where a key edits the range with the
  // large view still open, and back to the control it left.
  tab->eval("document.getElementById('large-mana-full').focus()");
  tab->key("F6", "F6", 117);
  ASSERT_EQ(tab->eval("!!document.activeElement.closest('#orbs')"), true);
  const std::string field = tab->eval("document.activeElement.id").get<std::string>();
  tab->eval("document.getElementById('health-lv').focus()");
  const int lowerV = tab->eval("d2rPage.range('health')[2]").get<int>();
  tab->key("ArrowUp", "ArrowUp", 38);
  EXPECT_EQ(tab->eval("d2rPage.range('health')[2]"), lowerV + 1);
  EXPECT_EQ(tab->eval("document.getElementById('large').hidden"), false);
  tab->key("F6", "F6", 117);
  EXPECT_EQ(tab->eval("document.activeElement.id"), "large-mana-full");
  tab->key("F6", "F6", 117);
  EXPECT_EQ(tab->eval("document.activeElement.id"), "health-lv") << "back to " << field;
  tab->key("ArrowDown", "ArrowDown", 40);
  tab->key("F6", "F6", 117);
  tab->screenshot(std::string(D2R_PAGE_SCREENSHOTS) + "/page-large.png");
  tab->key("Escape", "Escape", 27);
  // The two field edits, then the truth, come off the one history.
  tab->key("z", "KeyZ", 90, kCtrl);
  EXPECT_EQ(tab->eval("d2rPage.range('health')[2]"), lowerV + 1);
  tab->key("z", "KeyZ", 90, kCtrl);
  EXPECT_EQ(tab->eval("d2rPage.range('health')[2]"), lowerV);
  tab->key("z", "KeyZ", 90, kCtrl);
  EXPECT_EQ(truthOf(*tab, frame, "mana"), 0);
}

TEST_F(PageInUseTest, AnInvalidEntryNeverChangesTheRange) {
  auto tab = openPage(page(), 1366, 768);
  tab->eval("d2rPage.setRange('health', [340, 50, 60, 380, 250, 255])");
  const json start = tab->eval("d2rPage.range('health')");
  for (const auto& [id, text] :
       std::vector<std::pair<std::string, std::string>>{{"health-ls", "300"},
                                                        {"health-from", "360"},
                                                        {"health-ls", "12.5"},
                                                        {"health-ls", "0x10"},
                                                        {"health-ls", "1e2"}}) {
    SCOPED_TRACE(id + " " + text);
    const std::string before = tab->eval("document.getElementById('" + id + "').value");
    tab->typeKeys(id, text);
    EXPECT_EQ(tab->eval("d2rPage.range('health')"), start);
    EXPECT_EQ(tab->eval("document.getElementById('" + id + "').getAttribute('aria-invalid')"),
              "true");
    tab->key("Tab", "Tab", 9);
    EXPECT_EQ(tab->eval("document.getElementById('" + id + "').value"), before);
  }
  tab->typeKeys("health-ls", " 7 ");
  EXPECT_EQ(tab->eval("d2rPage.range('health')[1]"), 7);
  tab->key("Tab", "Tab", 9);
  EXPECT_EQ(tab->eval("document.getElementById('health-ls').value"), "7");
  tab->typeKeys("health-lv", "-5");
  EXPECT_THAT(
      tab->eval("document.querySelector('.orb.health .status').textContent").get<std::string>(),
      ::testing::HasSubstr("outside 0–255"));
  EXPECT_EQ(tab->eval("d2rPage.range('health')[2]"), 60);
}

// Hover and click find the same pixel at every scale factor: a click records the row the
// readout showed, and a shift+click takes in the pixel it named.
TEST_F(PageInUseTest, ClicksLandOnThePixelTheReadoutShowsAtEveryScale) {
  for (const double scale : {1.0, 1.25, 2.0}) {
    SCOPED_TRACE(scale);
    auto tab = std::make_unique<Tab>(*browser);
    tab->viewport(1366, 768, scale);
    ASSERT_TRUE(tab->open("file://" + fs::absolute(page()).string()));
    tab->click(tab->at("#truth-mode"));
    const json b = tab->box(strip(4, "health"));
    int mismatches = 0, positions = 0;
    for (double y = b[1].get<double>() + 0.1; y < b[1].get<double>() + b[3].get<double>();
         y += 0.37) {
      const std::pair<double, double> p = {b[0].get<double>() + b[2].get<double>() * 0.43, y};
      tab->click(p);
      const std::string readout = tab->eval("d2rPage.pixelText()");
      const size_t at = readout.find(", y ");
      ASSERT_NE(at, std::string::npos) << readout;
      const int row = std::stoi(readout.substr(at + 4)) - 915;
      const json t = truthOf(*tab, 4, "health");
      ++positions;
      if (t.is_null() || std::abs(t.get<double>() - (145.0 - row) / 145) > 1e-12) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0) << "of " << positions << " positions";
    // A shift+click on a rejected globe pixel takes in the pixel the readout named.
    tab->eval("d2rPage.setRange('health', [350, 60, 20, 370, 255, 255])");
    const json g = tab->box("canvas.g[data-frame='4'][data-orb='health']");
    const std::pair<double, double> corner = {g[0].get<double>() + 1.3, g[1].get<double>() + 1.6};
    tab->mouse("mouseMoved", corner);
    ASSERT_THAT(tab->eval("d2rPage.pixelText()").get<std::string>(),
                ::testing::HasSubstr("rejected"));
    tab->click(corner, kShift);
    EXPECT_THAT(tab->eval("d2rPage.pixelText()").get<std::string>(),
                ::testing::HasSubstr("accepted"));
  }
}
}  // namespace
