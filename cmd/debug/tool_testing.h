// What the tests of the real executable share: its paths, the report's first and last lines,
// the crops it writes, and a sandbox that runs it.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "d2r/base/file.h"
#include "d2r/image/image.h"
#include "d2r/image/png.h"
#include "d2r/testing/image_testing.h"
#include "d2r/testing/sandbox.h"

namespace tool_testing {

inline constexpr char kShot[] = "testdata/d2r_1080p.png";
inline constexpr char kOpening[] = "Analyzing D2R screenshot: testdata/d2r_1080p.png\n";
inline constexpr char kClosing[] =
    "\nDebug images saved to: testdata/debug\n"
    "Run this tool after implementing the fixes to verify detection works correctly.\n";

// The four regions that get a crop, as the tool's table holds them.
struct Crop {
  const char* name;
  d2r::image::Rectangle rect;
};
inline constexpr Crop kCrops[] = {
    {"health_globe", {240, 870, 600, 1080}},
    {"mana_globe", {1330, 870, 1690, 1080}},
    {"health_slice", {415, 915, 425, 1060}},
    {"mana_slice", {1505, 915, 1515, 1060}},
};

// d2r-debug in a sandbox of its own.
class Sandbox : public d2r::testing::Sandbox {
 public:
  Sandbox() : d2r::testing::Sandbox(D2R_DEBUG_EXE) {}
};

// The crop file of c in box decodes to exactly the screenshot's pixels of its region.
inline void expectCropEqual(const Sandbox& box, const d2r::image::Image& shot, const Crop& c) {
  SCOPED_TRACE(c.name);
  auto data =
      d2r::base::readFile(box.at(std::string("testdata/debug/debug_") + c.name + ".png").string());
  ASSERT_TRUE(data.ok()) << data.status().message();
  auto crop = d2r::image::decode(data.value().bytes());
  ASSERT_TRUE(crop.ok()) << crop.status().message();
  const d2r::image::Image& got = *crop.value();
  ASSERT_EQ(got.bounds(), (d2r::image::Rectangle{0, 0, c.rect.width(), c.rect.height()}));
  EXPECT_EQ(d2r::image::testing::comparePixels(shot, c.rect, got, c.rect.x0, c.rect.y0),
            d2r::image::testing::PixelDiff{});
}

// Every crop file decodes to exactly the screenshot's pixels of its region.
inline void expectCropsEqual(const Sandbox& box, const d2r::image::Image& shot) {
  for (const auto& c : kCrops) expectCropEqual(box, shot, c);
}

// The message of text when text is one line as the tool's logger writes it, "YYYY/MM/DD
// HH:MM:SS message\n"; nothing otherwise.
inline std::optional<std::string> stampedMessage(const std::string& text) {
  static const std::regex stamped(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([^\n]*)\n)");
  std::smatch m;
  if (!std::regex_match(text, m, stamped)) return std::nullopt;
  return m[1].str();
}

// Checks the shape of a failed load (exit 1, the opening line only, one time-stamped line on
// stderr, no debug folder) and returns the error's text.
inline std::string loadFailure(const Sandbox& box, const d2r::testing::Captured& o) {
  static constexpr std::string_view kFatal = "Failed to load screenshot: ";
  EXPECT_TRUE(o.exited) << "killed by signal " << o.signal;
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, kOpening);
  EXPECT_FALSE(std::filesystem::exists(box.at("testdata/debug")));
  const auto message = stampedMessage(o.err);
  if (!message || !message->starts_with(kFatal)) {
    ADD_FAILURE() << "stderr is not one time-stamped fatal line: \"" << o.err << "\"";
    return {};
  }
  return message->substr(kFatal.size());
}

// Checks that the report went through on an image of `size` ("1920x1080"): exit 0, nothing
// on stderr, the opening lines and the closing ones.
inline void expectFullRun(const d2r::testing::Captured& o, const std::string& size) {
  EXPECT_TRUE(o.exited) << "killed by signal " << o.signal;
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_THAT(o.out, ::testing::StartsWith(std::string(kOpening) + "Image size: " + size + "\n"));
  EXPECT_THAT(o.out, ::testing::EndsWith(kClosing));
}

}  // namespace tool_testing
