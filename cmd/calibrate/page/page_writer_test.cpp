// The page writer without a browser: what it embeds cannot break out of its elements, and bad
// input is refused. The browser test checks what the page shows.
#include "page_writer.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "d2r/testing/image_testing.h"
#include "d2r/vision/vision.h"

namespace {

using d2r::image::testing::TempDir;
using ::testing::HasSubstr;

size_t occurrences(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// A frame whose four regions are small, one of them outside the frame.
calibratetool::PageFrame tinyFrame(const std::string& name) {
  calibratetool::PageFrame f{name, "", 40, 30, {}, {}, {}, {}};
  const std::vector<std::pair<const char*, d2r::image::Rectangle>> regions = {
      {"health_globe", {0, 0, 20, 10}},
      {"mana_globe", {30, 30, 30, 30}},
      {"health_slice", {5, 0, 8, 10}},
      {"mana_slice", {30, 30, 30, 30}}};
  for (const auto& [n, rect] : regions) {
    calibratetool::PageRegion r{n, rect, {}};
    for (int64_t i = 0; i < std::max<int64_t>(0, rect.width() * rect.height()); ++i) {
      const auto c = static_cast<uint8_t>(i * 37);
      r.rgb.insert(r.rgb.end(), {c, static_cast<uint8_t>(255 - c), 9});
    }
    f.regions.push_back(std::move(r));
  }
  return f;
}

TEST(PageWriter, FileNamesAndErrorsCannotEndTheirElementOrStartMarkup) {
  calibratetool::PageInput clean;
  clean.frames.push_back(tinyFrame("a.png"));
  const auto plain = calibratetool::renderPage(clean);
  ASSERT_TRUE(plain.ok()) << plain.status().message();

  calibratetool::PageInput hostile;
  hostile.frames.push_back(tinyFrame("</script><script>alert(1)</script><!--&.png"));
  // Not UTF-8: shown with replacement characters rather than failing the page.
  hostile.frames.push_back(
      {"bad\xff\xfe.png", "</SCRIPT>&lt;b&gt; \"quoted\"", 0, 0, {}, {}, {}, {}});
  const auto page = calibratetool::renderPage(hostile);
  ASSERT_TRUE(page.ok()) << page.status().message();
  const std::string& html = page.value();
  for (const char* tag : {"<script", "</script", "<!--", "<b"}) {
    EXPECT_EQ(occurrences(html, tag), occurrences(plain.value(), tag)) << tag;
  }
  EXPECT_THAT(html, HasSubstr(R"(\u003c/script\u003e\u003cscript\u003ealert(1))"));
  EXPECT_THAT(html, HasSubstr(R"(\u0026lt;b\u0026gt; \"quoted\")"));
}

TEST(PageWriter, RefusesRegionsThatDoNotHoldTheirPixelsAndUnwritablePaths) {
  const calibratetool::PageFrame good = tinyFrame("a.png");
  auto withRegion = [&](auto change) {
    calibratetool::PageInput in;
    in.frames.push_back(good);
    change(in.frames[0].regions[0]);
    return in;
  };
  const std::vector<std::pair<calibratetool::PageInput, std::string>> cases = {
      {withRegion([](calibratetool::PageRegion& r) { r.rgb.pop_back(); }), "bytes for a"},
      {withRegion([](calibratetool::PageRegion& r) { r.rgb.push_back(0); }), "bytes for a"},
  };
  for (const auto& [in, message] : cases) {
    const auto page = calibratetool::renderPage(in);
    ASSERT_FALSE(page.ok()) << message;
    EXPECT_THAT(page.status().message(), HasSubstr(message));
  }
  TempDir tmp;
  const d2r::base::Status s = calibratetool::writePage({}, tmp.path() + "/missing/page.html");
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.message(), HasSubstr("open " + tmp.path() + "/missing/page.html: no such file"));
  EXPECT_TRUE(calibratetool::writePage({}, tmp.path() + "/page.html").ok());
}

}  // namespace

// Frames encoded ahead (all of them, or some) make the same page as frames encoded by the
// writer; a frame whose pixels do not match a region is refused either way.
TEST(PageWriter, FramesEncodedAheadMakeTheSamePage) {
  calibratetool::PageInput in;
  for (const char* name : {"a.png", "b.png", "c.png"}) in.frames.push_back(tinyFrame(name));
  in.frames.push_back({"gone.png", "no such file or directory", 0, 0, {}, {}, {}, {}});
  const auto want = calibratetool::renderPage(in);
  ASSERT_TRUE(want.ok());
  for (const size_t ahead : {size_t{1}, size_t{3}}) {
    calibratetool::PageInput early = in;
    for (size_t i = 0; i < ahead; ++i) {
      auto e = calibratetool::encodeFrame(early.frames[i]);
      ASSERT_TRUE(e.ok()) << e.status().message();
      early.frames[i].encoded = std::move(e.value());
    }
    const auto got = calibratetool::renderPage(early);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), want.value()) << ahead << " encoded ahead";
  }
  calibratetool::PageFrame bad = tinyFrame("bad.png");
  bad.regions[0].rgb.pop_back();
  EXPECT_EQ(calibratetool::encodeFrame(bad).status().code(), d2r::base::Code::InvalidArgument);
}
