// The tool's driver: loads the screenshot, runs the four report sections, closes the report.
#pragma once

#include <cstdio>
#include <string>

namespace debug {

inline constexpr const char* kScreenshotPath = "testdata/d2r_1080p.png";
inline constexpr const char* kDebugDir = "testdata/debug";

// Runs the whole report against the working directory's screenshot, writing to out. When
// the screenshot cannot be loaded, writes one time-stamped line to err, creates nothing and
// returns 1; otherwise returns 0.
int runReport(std::FILE* out, std::FILE* err);

// Writes "YYYY/MM/DD HH:MM:SS message" in local time to err, as the bot's logger does.
void logLine(std::FILE* err, const std::string& message);

}  // namespace debug
