// The report d2r-debug writes, as a library: on an image already in memory (writeReport), or
// on the working directory's screenshot (runReport, what the tool runs). The tool's tests,
// benchmarks and fuzz target reach the report through this header alone.
#pragma once

#include <cstdio>
#include <string>

#include "d2r/image/image.h"
#include "d2r/plugin/config.h"
#include "d2r/plugin/regions.h"

namespace debug {

inline constexpr const char* kScreenshotPath = "testdata/d2r_1080p.png";
inline constexpr const char* kDebugDir = "testdata/debug";

// Everything the report says about img, from its "Image size" line to its last: the four
// sections in order, with the regions' crops written into debugDir (made first, with its
// parents; one that cannot be made shows up as one warning per crop).
void writeReport(std::FILE* out, const d2r::image::Image& img, const d2r::Config& config,
                 const d2r::Regions& regions, const std::string& debugDir);

// Runs the whole report against the working directory's screenshot, writing to out: the
// screenshot's name, then, once it is loaded, writeReport with the plugin's defaults into
// kDebugDir. When the screenshot cannot be loaded, writes one time-stamped line to err,
// creates nothing and returns 1; otherwise returns 0.
int runReport(std::FILE* out, std::FILE* err);

// Writes "YYYY/MM/DD HH:MM:SS message" in local time to err, as the bot's logger does.
void logLine(std::FILE* err, const std::string& message);

// The sections, in the order writeReport writes them; each on its own for tests and
// benchmarks. REGION ANALYSIS: both globes and both strips, each against its orb's
// configured range, each crop saved into debugDir.
void regionAnalysisSection(std::FILE* out, const d2r::image::Image& img,
                           const d2r::Regions& regions, const d2r::Colors& colors,
                           const std::string& debugDir);
// ORB SLICE READING: both orbs as the bot reads them (d2r::readOrbs, the plugin's own strips).
void sliceReadingSection(std::FILE* out, const d2r::image::Image& img, const d2r::Colors& colors);
// PIXEL SAMPLING: five fixed points of each globe and strip as 8-bit RGB and HSV.
void pixelSamplingSection(std::FILE* out, const d2r::image::Image& img,
                          const d2r::Regions& regions);
// RECOMMENDATIONS: a range proposed from the orb-coloured pixels of each globe.
void recommendationsSection(std::FILE* out, const d2r::image::Image& img,
                            const d2r::Regions& regions);

}  // namespace debug
