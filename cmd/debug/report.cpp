#include "report.h"

#include <cinttypes>
#include <ctime>

#include "d2r/base/file.h"
#include "d2r/plugin/config.h"
#include "image_files.h"
#include "pixel_sampling.h"
#include "recommendations.h"
#include "region_analysis.h"
#include "regions.h"
#include "slice_reading.h"

namespace debug {

void logLine(std::FILE* err, const std::string& message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::fprintf(err, "%s %s\n", stamp, message.c_str());
}

int runReport(std::FILE* out, std::FILE* err) {
  std::fprintf(out, "Analyzing D2R screenshot: %s\n", kScreenshotPath);
  d2r::base::Result<std::unique_ptr<d2r::image::Image>> loaded = loadImage(kScreenshotPath);
  if (!loaded.ok()) {
    logLine(err, "Failed to load screenshot: " + loaded.status().message());
    return 1;
  }
  const d2r::image::Image& img = *loaded.value();
  const d2r::image::Rectangle b = img.bounds();
  std::fprintf(out, "Image size: %" PRId64 "x%" PRId64 "\n", b.width(), b.height());

  const d2r::Config config = d2r::DefaultConfig();
  // A directory that cannot be made shows up as one warning per crop instead.
  (void)d2r::base::makeDirs(kDebugDir, 0755);
  const Regions regions = buildRegions();

  regionAnalysisSection(out, img, regions, config.Colors, kDebugDir);
  sliceReadingSection(out, img, regions, config.Colors);
  pixelSamplingSection(out, img, regions);
  recommendationsSection(out, img, regions);

  std::fprintf(out, "\nDebug images saved to: %s\n", kDebugDir);
  std::fputs("Run this tool after implementing the fixes to verify detection works correctly.\n",
             out);
  return 0;
}

}  // namespace debug
