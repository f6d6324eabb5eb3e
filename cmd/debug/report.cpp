/*
 * Runs the tool from screenshot to finished report. The entry point loads the image and either
 * logs the failure and stops, or hands the image to the writer with the default configuration and
 * regions. The writer prints the size, makes the debug directory and runs the four sections in a
 * fixed order.
 */
#include "d2r/debug/report.h"

#include <cinttypes>
#include <ctime>

#include "d2r/base/file.h"
#include "d2r/image/image_file.h"
#include "d2r/plugin/config.h"
#include "d2r/plugin/regions.h"
#include "pixel_sampling.h"
#include "recommendations.h"
#include "region_analysis.h"

namespace debug {

void logLine(std::FILE* err, const std::string& message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The stamp takes 19 characters and a terminator, so it fits.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::fprintf(err, "%s %s\n", stamp, message.c_str());
}

int runReport(std::FILE* out, std::FILE* err) {
  std::fprintf(out, "Analyzing D2R screenshot: %s\n", kScreenshotPath);
  const auto loaded = d2r::image::loadImage(kScreenshotPath);
  // Returning here comes before the writer makes the debug directory, so a failed load leaves
  // nothing on disk.
  if (!loaded.ok()) {
    logLine(err, "Failed to load screenshot: " + loaded.status().message());
    return 1;
  }
  writeReport(out, *loaded.value(), d2r::DefaultConfig(), d2r::buildRegions(), kDebugDir);
  return 0;
}

void writeReport(std::FILE* out, const d2r::image::Image& img, const d2r::Config& config,
                 const d2r::Regions& regions, const std::string& debugDir) {
  const d2r::image::Rectangle b = img.bounds();
  std::fprintf(out, "Image size: %" PRId64 "x%" PRId64 "\n", b.width(), b.height());
  // A directory that cannot be made shows up as one warning per crop instead.
  (void)d2r::base::makeDirs(debugDir, 0755);

  // This section writes the crops, so the directory has to be made before it runs.
  regionAnalysisSection(out, img, regions, config.Colors, debugDir);
  sliceReadingSection(out, img, config.Colors);
  pixelSamplingSection(out, img, regions);
  recommendationsSection(out, img, regions);

  std::fprintf(out, "\nDebug images saved to: %s\n", debugDir.c_str());
  std::fputs("Run this tool after implementing the fixes to verify detection works correctly.\n",
             out);
}

}  // namespace debug
