/*
 * Measures how well a configured HSV range fits each orb region, prints the figures and saves a
 * crop of the region. A region is first cut to the image; what remains is written as a PNG and
 * then walked pixel by pixel to gather the HSV span, the colour sums and the match count. The
 * figures are read from the screenshot, not from the crop, so a failed save does not stop them.
 * The section repeats this for both globes and then both slices.
 */
#include "region_analysis.h"

#include <cinttypes>

#include "d2r/base/file.h"
#include "d2r/debug/report.h"
#include "d2r/image/image_file.h"
#include "d2r/vision/vision.h"
#include "hsv_span.h"

namespace debug {

const char* matchVerdict(double matchPct) {
  // Exactly 30 and exactly 80 both fall through to the moderate verdict.
  if (matchPct < 30)
    return "⚠️  WARNING: Low match rate! Current HSV range may need adjustment.\n";
  if (matchPct > 80) return "✅ Good match rate.\n";
  return "⚠️  Moderate match rate - consider refining HSV range.\n";
}

void analyzeRegion(std::FILE* out, const d2r::image::Image& img, const std::string& name,
                   const d2r::image::Rectangle& region, const d2r::HSVRange& currentColor,
                   const std::string& debugDir) {
  std::fprintf(out, "\n--- %s ---\n", name.c_str());
  std::fprintf(out,
               "Region: (%" PRId64 ",%" PRId64 ") -> (%" PRId64 ",%" PRId64 ") [%" PRId64
               "x%" PRId64 "]\n",
               region.x0, region.y0, region.x1, region.y1, region.width(), region.height());
  // The line above shows the region as requested, while everything below uses the clipped one:
  // (-5,0)-(10,20) on a 10x10 image prints as 15x20 but is measured over 100 pixels.
  const d2r::image::Rectangle clipped = region.intersect(img.bounds());
  // An empty overlap must end here, as the averages and the match rate below divide by the pixel
  // count.
  if (clipped.empty()) {
    std::fprintf(out, "ERROR: Region is outside image bounds!\n");
    return;
  }

  bool saved = false;
  {
    // The crop is a view of the screenshot: it lives only until it is written.
    const std::unique_ptr<d2r::image::Image> cropped = d2r::image::cropImage(img, clipped);
    // The name becomes part of the file name, so regions sharing a directory need distinct names.
    const std::string cropPath = d2r::base::joinPath(debugDir, "debug_" + name + ".png");
    const d2r::base::Status err = d2r::image::saveImage(*cropped, cropPath);
    if (!err.ok())
      std::fprintf(out, "WARNING: Failed to save cropped image: %s\n", err.message().c_str());
    saved = err.ok();
  }

  int64_t totalPixels = 0, matchingPixels = 0;
  HSVSpan span;
  // Integer sums of 8-bit values are exact, as the real sums would be.
  int64_t sumR = 0, sumG = 0, sumB = 0;
  const d2r::HSVRange& c = currentColor;
  d2r::image::forEachRGB8(img, clipped, [&](int64_t, int64_t, uint8_t r, uint8_t g, uint8_t b) {
    const d2r::vision::HSV hsv = d2r::vision::RGBToHSV8(r, g, b);
    span.add(hsv);
    sumR += r;
    sumG += g;
    sumB += b;
    // Both ends are inclusive and all three channels must fit. Against H 350-370, hue 354 passes
    // but hue 5 fails, since 350 <= 5 is false.
    if (c.LowerH <= hsv.H && hsv.H <= c.UpperH && c.LowerS <= hsv.S && hsv.S <= c.UpperS &&
        c.LowerV <= hsv.V && hsv.V <= c.UpperV) {
      ++matchingPixels;
    }
    ++totalPixels;
  });

  std::fprintf(out,
               "Current HSV range: H[%" PRId64 "-%" PRId64 "] S[%" PRId64 "-%" PRId64 "] V[%" PRId64
               "-%" PRId64 "]\n",
               c.LowerH, c.UpperH, c.LowerS, c.UpperS, c.LowerV, c.UpperV);
  std::fprintf(out,
               "Actual HSV range: H[%" PRId64 "-%" PRId64 "] S[%" PRId64 "-%" PRId64 "] V[%" PRId64
               "-%" PRId64 "]\n",
               span.minH, span.maxH, span.minS, span.maxS, span.minV, span.maxV);
  const double total = static_cast<double>(totalPixels);
  std::fprintf(out, "Average RGB: (%.1f, %.1f, %.1f)\n", static_cast<double>(sumR) / total,
               static_cast<double>(sumG) / total, static_cast<double>(sumB) / total);
  // The text rounds this to one decimal but the verdict takes it unrounded: 2996 of 10000 prints
  // as 30.0% and is still judged low.
  const double matchPct = static_cast<double>(matchingPixels) / total * 100;
  std::fprintf(out, "Matching pixels: %" PRId64 "/%" PRId64 " (%.1f%%)\n", matchingPixels,
               totalPixels, matchPct);
  std::fputs(matchVerdict(matchPct), out);
  // A crop that failed has its warning above instead.
  if (saved) std::fprintf(out, "Saved cropped region to: debug_%s.png\n", name.c_str());
}

void regionAnalysisSection(std::FILE* out, const d2r::image::Image& img,
                           const d2r::Regions& regions, const d2r::Colors& colors,
                           const std::string& debugDir) {
  std::fputs("\n=== REGION ANALYSIS ===\n", out);
  // One name selects the rectangle and labels both the heading and the crop.
  const auto analyze = [&](const d2r::NamedRegion& r, const d2r::HSVRange& range) {
    analyzeRegion(out, img, r.name, regions.at(r.name), range, debugDir);
  };
  analyze(d2r::kHealthGlobe, colors.HealthFilled);
  analyze(d2r::kManaGlobe, colors.ManaFilled);
  analyze(d2r::kHealthSlice, colors.HealthFilled);
  analyze(d2r::kManaSlice, colors.ManaFilled);
}

}  // namespace debug
