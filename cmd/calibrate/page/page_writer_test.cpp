// The page writer without a browser: what it embeds cannot break out of its elements, bad
// input is refused, frames are cut into the clipped regions. The browser test checks the rest.
#include "page_writer.h"

#include <algorithm>

#include "d2r/testing/image_testing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using image::testing::makeRGB;
using image::testing::RGB;
using image::testing::TempDir;
using ::testing::HasSubstr;

size_t occurrences(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

calibrate::PageFrame tinyFrame(const std::string& name) {
  return calibrate::makePageFrame(name, *makeRGB({0, 0, 430, 1000}, [](int64_t x, int64_t y) {
                                    return RGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7};
                                  }));
}

TEST(PageWriter, FileNamesAndErrorsCannotEndTheirElementOrStartMarkup) {
  calibrate::PageInput clean;
  clean.frames.push_back(tinyFrame("a.png"));
  const auto plain = calibrate::renderPage(clean);
  ASSERT_TRUE(plain.ok()) << plain.error().message;

  calibrate::PageInput hostile;
  hostile.frames.push_back(tinyFrame("</script><script>alert(1)</script><!--&.png"));
  // Not UTF-8: shown with replacement characters rather than failing the page.
  hostile.frames.push_back({"bad\xff\xfe.png", "</SCRIPT>&lt;b&gt; \"quoted\"", 0, 0, {}});
  const auto page = calibrate::renderPage(hostile);
  ASSERT_TRUE(page.ok()) << page.error().message;
  const std::string& html = page.value();
  for (const char* tag : {"<script", "</script", "<!--", "<b"}) {
    EXPECT_EQ(occurrences(html, tag), occurrences(plain.value(), tag)) << tag;
  }
  EXPECT_THAT(html, HasSubstr(R"(\u003c/script\u003e\u003cscript\u003ealert(1))"));
  EXPECT_THAT(html, HasSubstr(R"(\u0026lt;b\u0026gt; \"quoted\")"));
}

TEST(PageWriter, RefusesRegionsThatDoNotHoldTheirPixelsAndUnwritablePaths) {
  const calibrate::PageFrame good = tinyFrame("a.png");
  auto withRegion = [&](auto change) {
    calibrate::PageInput in;
    in.frames.push_back(good);
    change(in.frames[0].regions[0]);
    return in;
  };
  const std::vector<std::pair<calibrate::PageInput, std::string>> cases = {
      {withRegion([](calibrate::PageRegion& r) { r.hsv.pop_back(); }), "pixels for a"},
      {withRegion([](calibrate::PageRegion& r) { r.rgb.push_back(0); }), "pixels for a"},
      {withRegion([](calibrate::PageRegion& r) { r.hsv[3].H = 360; }), "outside the engine"},
      {withRegion([](calibrate::PageRegion& r) { r.hsv[0].V = -1; }), "outside the engine"},
  };
  for (const auto& [in, message] : cases) {
    const auto page = calibrate::renderPage(in);
    ASSERT_FALSE(page.ok()) << message;
    EXPECT_THAT(page.error().message, HasSubstr(message));
  }
  TempDir tmp;
  const image::Status s = calibrate::writePage({}, tmp.path() + "/missing/page.html");
  ASSERT_TRUE(s.has_value());
  EXPECT_THAT(s->message, HasSubstr("open " + tmp.path() + "/missing/page.html: no such file"));
  EXPECT_EQ(calibrate::writePage({}, tmp.path() + "/page.html"), std::nullopt);
}

TEST(PageWriter, FramesAreCutIntoTheRegionsClippedToTheFrame) {
  const calibrate::PageFrame f = tinyFrame("a.png");
  EXPECT_EQ(f.width, 430);
  EXPECT_EQ(f.height, 1000);
  ASSERT_EQ(f.regions.size(), 4u);
  const std::vector<std::pair<std::string, image::Rectangle>> want = {
      {"health_globe", {240, 870, 430, 1000}},
      {"mana_globe", {1330, 870, 1330, 870}},
      {"health_slice", {415, 915, 425, 1000}},
      {"mana_slice", {1505, 915, 1505, 915}}};
  for (size_t i = 0; i < want.size(); ++i) {
    const calibrate::PageRegion& r = f.regions[i];
    EXPECT_EQ(r.name, want[i].first);
    EXPECT_EQ(r.rect, want[i].second) << r.name;
    const auto n = static_cast<size_t>(std::max<int64_t>(0, r.rect.width() * r.rect.height()));
    ASSERT_EQ(r.hsv.size(), n) << r.name;
    ASSERT_EQ(r.rgb.size(), 3 * n) << r.name;
  }
  // Row by row: the health strip's last pixel is (424, 999).
  const calibrate::PageRegion& strip = f.regions[2];
  const size_t last = strip.hsv.size() - 1;
  EXPECT_EQ(strip.rgb[3 * last], static_cast<uint8_t>(424));
  EXPECT_EQ(strip.rgb[3 * last + 1], static_cast<uint8_t>(999));
  EXPECT_EQ(strip.hsv[last], vision::RGBToHSV8(static_cast<uint8_t>(424), 999 & 255, 7));
}

}  // namespace
