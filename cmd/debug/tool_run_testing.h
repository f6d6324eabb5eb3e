// How a run of d2r-debug on the screenshot in a sandbox must look when the screenshot cannot
// be loaded, and when the report goes through: shared by the executable's tests.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "d2r/testing/sandbox.h"

namespace debug::testing {

inline constexpr char kShot[] = "testdata/d2r_1080p.png";
inline constexpr char kOpening[] = "Analyzing D2R screenshot: testdata/d2r_1080p.png\n";
inline constexpr char kClosing[] =
    "\nDebug images saved to: testdata/debug\n"
    "Run this tool after implementing the fixes to verify detection works correctly.\n";

// Checks the shape of a failed load (exit 1, the opening line only, one time-stamped line on
// stderr, no debug folder) and returns the error's text.
inline std::string loadFailure(const d2r::testing::Sandbox& box, const d2r::testing::ToolRun& o) {
  static const std::regex fatal(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Failed to load screenshot: ([^\n]*)\n)");
  EXPECT_TRUE(o.exited) << "killed by signal " << o.signal;
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, kOpening);
  EXPECT_FALSE(std::filesystem::exists(box.at("testdata/debug")));
  std::smatch m;
  if (!std::regex_match(o.err, m, fatal)) {
    ADD_FAILURE() << "stderr is not one time-stamped fatal line: \"" << o.err << "\"";
    return {};
  }
  return m[1];
}

// Checks that the report went through on an image of `size` ("1920x1080"): exit 0, nothing
// on stderr, the opening lines and the closing ones.
inline void expectFullRun(const d2r::testing::ToolRun& o, const std::string& size) {
  EXPECT_TRUE(o.exited) << "killed by signal " << o.signal;
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_THAT(o.out, ::testing::StartsWith(std::string(kOpening) + "Image size: " + size + "\n"));
  EXPECT_THAT(o.out, ::testing::EndsWith(kClosing));
}

}  // namespace debug::testing
