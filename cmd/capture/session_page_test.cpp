// The watch session's page in headless chromium, worked with real mouse events: it plots both
// orbs' readings and fill lines, marks the misreads, and a click on a saved misread opens its
// frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "d2r/testing/browser.h"
#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"
#include "d2r/testing/xvfb.h"
#include "session_log.h"

namespace {

namespace fs = std::filesystem;
using capturetool::LogEntry;
using d2r::testing::json;

TEST(SessionPage, PlotsTheSessionAndOpensASavedMisreadOnAClick) {
  const std::string chromium = d2r::testing::findChromium();
  if (chromium.empty()) {
    if (d2r::testing::inCI()) FAIL() << "no chromium: make deps-test installs it";
    GTEST_SKIP() << "no chromium (Debian's chromium; make deps-test)";
  }
  d2r::image::testing::TempDir dir;
  const fs::path base = dir.path();
  fs::create_directories(base / "misreads");
  ASSERT_TRUE(d2r::testing::writeFile(base / "misreads/misread-0001.png", "not looked at"));

  // Ten seconds at 20 reads a second: health falls from 90 to 40 % with its line, mana
  // misread from 5 s on, and saved once.
  capturetool::SessionRecord record;
  for (int i = 0; i < 200; ++i) {
    LogEntry e;
    e.t = i * 0.05;
    e.frame = static_cast<size_t>(i + 1);
    e.reading = {0.9 - 0.05 * e.t, 0.3};
    e.fillLine = {0.9 - 0.05 * e.t + 0.004, i >= 100 ? 0.4 : 0.3};
    e.misread = {false, i >= 100};
    if (i == 120) e.saved = "misreads/misread-0001.png";
    record.add(e);
  }
  size_t misreads = 0;
  for (const LogEntry& e : record.entries()) misreads += e.misread.mana;
  // A point every tenth of a second (100 in ten seconds), misread or not, and the saved one.
  EXPECT_EQ(misreads, 50u);
  EXPECT_EQ(record.entries().size(), 100u);
  const auto points = static_cast<int>(record.entries().size());
  ASSERT_TRUE(capturetool::writeSessionPage(record, (base / "session.html").string()).ok());

  d2r::testing::Browser browser(chromium, (base / "profile").string(),
                                (base / "chromium.stderr").string());
  ASSERT_TRUE(browser.started());
  d2r::testing::Tab tab(browser);
  tab.viewport(1300, 700);
  ASSERT_TRUE(tab.open("file://" + (base / "session.html").string()));
  EXPECT_EQ(tab.eval("points.length"), points);

  // Drawn: the health lines in red, the mana lines in blue, the misread marks in yellow.
  const json colours = tab.eval(R"((() => {
    const c = document.getElementById('plot'), d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let red = 0, blue = 0, yellow = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i] > 200 && d[i + 1] < 80 && d[i + 2] < 80) red++;
      if (d[i] < 80 && d[i + 1] > 120 && d[i + 2] > 220) blue++;
      if (d[i] > 240 && d[i + 1] > 180 && d[i + 2] < 80) yellow++;
    }
    return [red, blue, yellow];
  })())");
  ASSERT_TRUE(colours.is_array());
  EXPECT_GT(colours[0].get<int>(), 500);
  EXPECT_GT(colours[1].get<int>(), 500);
  EXPECT_GT(colours[2].get<int>(), 100);

  // Where the saved misread's mark is, in the page's pixels.
  auto pointOf = [&](int index) {
    const json b = tab.box("#plot");
    const json p = tab.eval("(() => { const c = document.getElementById('plot'), p = points[" +
                            std::to_string(index) +
                            "]; return [X(p.t) / c.width, Y(p.mana.reading) / c.height]; })()");
    return std::pair<double, double>{
        std::floor(b[0].get<double>() + p[0].get<double>() * b[2].get<double>()),
        std::floor(b[1].get<double>() + p[1].get<double>() * b[3].get<double>())};
  };
  const int saved = tab.eval("points.findIndex(p => p.saved)").get<int>();
  ASSERT_GE(saved, 0);
  auto frameTabs = [&] {
    int n = 0;
    const json targets = browser.call("Target.getTargets", json::object(), "");
    for (const json& t : targets["targetInfos"]) {
      n += t.value("url", "").ends_with("misreads/misread-0001.png");
    }
    return n;
  };
  // Hovering names the point (a mouse move is handled with the next frame, so waited for).
  tab.mouse("mouseMoved", pointOf(saved));
  EXPECT_TRUE(tab.waitFor(
      "document.getElementById('info').textContent.includes('saved misreads/misread-0001.png')"))
      << tab.eval("document.getElementById('info').textContent");
  // A click far from any saved misread opens nothing, a click on it its frame. The page's opens
  // are counted as they happen: the far click is handled before the near one, so once the near
  // one has opened, the count holds both, with no time to wait out.
  tab.eval(
      "window.opened = []; { const open = window.open.bind(window); "
      "window.open = (u, ...a) => (opened.push(u), open(u, ...a)); }");
  tab.click(pointOf(10));
  tab.click(pointOf(saved));
  EXPECT_TRUE(tab.waitFor("opened.length > 0"));
  EXPECT_EQ(tab.eval("opened"), json::array({"misreads/misread-0001.png"}));
  for (int i = 0; i < 600 && frameTabs() == 0; ++i) {  // up to a minute, as a load is waited for
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(frameTabs(), 1);
  // For a look at the page: D2R_SESSION_SCREENSHOT=PATH.png.
  if (const char* keep = std::getenv("D2R_SESSION_SCREENSHOT")) {
    tab.front();
    tab.screenshot(keep);
  }
}

}  // namespace
