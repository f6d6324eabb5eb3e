/*
 * Prints the colour at fixed points of a region, clipped to the image first so that the points are
 * measured from the visible edges. The section repeats this for both globes, then both strips.
 */
#include "pixel_sampling.h"

#include <cinttypes>

#include "d2r/debug/report.h"
#include "d2r/vision/vision.h"

namespace debug {

void samplePixelsInRegion(std::FILE* out, const d2r::image::Image& img,
                          const std::string& regionName, const d2r::image::Rectangle& region) {
  std::fprintf(out, "\n--- %s Pixel Samples ---\n", regionName.c_str());
  const d2r::image::Rectangle r = region.intersect(img.bounds());
  // The header is already out, so a region off the image still shows up by name, with no samples.
  if (r.empty()) return;
  struct Sample {
    const char* name;
    int64_t x, y;
  };
  // C++ division truncates toward zero, as the sample table asks.
  const Sample samples[] = {
      {"center", (r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2},
      {"top-left", r.x0 + 10, r.y0 + 10},
      {"top-right", r.x1 - 10, r.y0 + 10},
      {"bottom-left", r.x0 + 10, r.y1 - 10},
      {"bottom-right", r.x1 - 10, r.y1 - 10},
  };
  for (const Sample& s : samples) {
    // Insets can cross a small region: at height 10, y0 + 10 equals y1, which is already outside.
    if (!r.contains(s.x, s.y)) continue;
    const d2r::image::Color c = img.at(s.x, s.y);
    const d2r::vision::HSV hsv = d2r::vision::RGBToHSV(c);
    // Channels are 16-bit; the shift keeps the high byte, so 42148 prints as 164.
    std::fprintf(out,
                 "  %s (%" PRId64 ",%" PRId64 "): RGB(%u,%u,%u) HSV(%" PRId64 ",%" PRId64
                 ",%" PRId64 ")\n",
                 s.name, s.x, s.y, c.r >> 8, c.g >> 8, c.b >> 8, hsv.H, hsv.S, hsv.V);
  }
}

void pixelSamplingSection(std::FILE* out, const d2r::image::Image& img,
                          const d2r::Regions& regions) {
  std::fputs("\n=== PIXEL SAMPLING ===\n", out);
  for (const d2r::NamedRegion& r :
       {d2r::kHealthGlobe, d2r::kManaGlobe, d2r::kHealthSlice, d2r::kManaSlice}) {
    samplePixelsInRegion(out, img, r.name, regions.at(r.name));
  }
}

}  // namespace debug
