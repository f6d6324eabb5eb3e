/*
 * Proposes an HSV range for each orb from the pixels of its globe. A colour test on the 8-bit
 * channels picks the pixels, their smallest and largest H, S and V are taken, and margins widen
 * the result. Both orbs share one routine and differ in their texts and their test.
 */
#include "recommendations.h"

#include <algorithm>
#include <cinttypes>
#include <vector>

#include "d2r/debug/report.h"
#include "hsv_span.h"

namespace debug {
namespace {

// The last three are printf formats: count takes one size_t, range and paste six 64-bit integers
// each. They reach fprintf through a variable, so a changed placeholder must be matched by hand at
// the calls in recommend.
struct RecommendationText {
  const char* header;
  const char* none;
  const char* count;
  const char* range;
  const char* paste;
};

constexpr RecommendationText kHealth{
    "\n--- Health Orb HSV Range Recommendations ---\n",
    "No red-ish pixels found - health orb might be empty or coordinates wrong\n",
    "Found %zu red pixels in health orb region\n",
    "Recommended health HSV range: H[%" PRId64 "-%" PRId64 "] S[%" PRId64 "-%" PRId64 "] V[%" PRId64
    "-%" PRId64 "]\n",
    "Go code: HealthFilled: HSVRange{%" PRId64 ", %" PRId64 ", %" PRId64 ", %" PRId64 ", %" PRId64
    ", %" PRId64 "},\n",
};

constexpr RecommendationText kMana{
    "\n--- Mana Orb HSV Range Recommendations ---\n",
    "No blue-ish pixels found - mana orb might be empty or coordinates wrong\n",
    "Found %zu blue pixels in mana orb region\n",
    "Recommended mana HSV range: H[%" PRId64 "-%" PRId64 "] S[%" PRId64 "-%" PRId64 "] V[%" PRId64
    "-%" PRId64 "]\n",
    "Go code: ManaFilled: HSVRange{%" PRId64 ", %" PRId64 ", %" PRId64 ", %" PRId64 ", %" PRId64
    ", %" PRId64 "},\n",
};

// Selection runs on the 8-bit channels; only selected pixels are converted.
template <class Select>
void recommend(std::FILE* out, const d2r::image::Image& img, const d2r::image::Rectangle& region,
               const RecommendationText& t, Select select) {
  std::fputs(t.header, out);
  const d2r::image::Rectangle r = region.intersect(img.bounds());
  // A globe wholly off the image leaves the header alone, without the "none found" line.
  if (r.empty()) return;
  std::vector<d2r::vision::HSV> pixels;
  pixels.reserve(static_cast<size_t>(r.width() * r.height()));  // no regrowth mid-scan
  d2r::image::forEachRGB8(img, r, [&](int64_t, int64_t, uint8_t red, uint8_t green, uint8_t blue) {
    if (select(red, green, blue)) pixels.push_back(d2r::vision::RGBToHSV8(red, green, blue));
  });
  // Must come before the range is computed: with no pixels the span keeps its starting values, and
  // H would come out reversed, 350 to 10.
  if (pixels.empty()) {
    std::fputs(t.none, out);
    return;
  }
  std::fprintf(out, t.count, pixels.size());
  const d2r::HSVRange rec = recommendedRange(pixels);
  std::fprintf(out, t.range, rec.LowerH, rec.UpperH, rec.LowerS, rec.UpperS, rec.LowerV,
               rec.UpperV);
  // The paste line follows HSVRange's field order, not the range line's.
  std::fprintf(out, t.paste, rec.LowerH, rec.LowerS, rec.LowerV, rec.UpperH, rec.UpperS,
               rec.UpperV);
}

}  // namespace

// Widens the span by 10 in H, 30 in S and 50 in V, then clamps to 0-360 and 0-255. A single pixel
// of H 5, S 200, V 100 gives H 0-15, S 170-230, V 50-150. Hue is handled as a plain number, so
// pixels at 4 and 344 give 0-354. Callers pass at least one pixel.
d2r::HSVRange recommendedRange(std::span<const d2r::vision::HSV> pixels) {
  HSVSpan span;
  for (const d2r::vision::HSV& p : pixels) span.add(p);
  return {
      .LowerH = std::max<int64_t>(0, span.minH - 10),
      .LowerS = std::max<int64_t>(0, span.minS - 30),
      .LowerV = std::max<int64_t>(0, span.minV - 50),
      .UpperH = std::min<int64_t>(360, span.maxH + 10),
      .UpperS = std::min<int64_t>(255, span.maxS + 30),
      .UpperV = std::min<int64_t>(255, span.maxV + 50),
  };
}

void recommendHealthRange(std::FILE* out, const d2r::image::Image& img,
                          const d2r::image::Rectangle& region) {
  // Red must be strictly the largest channel and above 50: (51,50,50) passes, while (50,0,0) and
  // the tie (120,120,0) don't.
  recommend(out, img, region, kHealth,
            [](uint8_t r, uint8_t g, uint8_t b) { return r > 50 && r > g && r > b; });
}

void recommendManaRange(std::FILE* out, const d2r::image::Image& img,
                        const d2r::image::Rectangle& region) {
  // The same test with blue in red's place, so no pixel can count for both orbs.
  recommend(out, img, region, kMana,
            [](uint8_t r, uint8_t g, uint8_t b) { return b > 50 && b > r && b > g; });
}

void recommendationsSection(std::FILE* out, const d2r::image::Image& img,
                            const d2r::Regions& regions) {
  std::fputs("\n=== RECOMMENDATIONS ===\n", out);
  // Both lookups use the globes; the narrow strips play no part in the proposed ranges.
  recommendHealthRange(out, img, regions.at(d2r::kHealthGlobe.name));
  recommendManaRange(out, img, regions.at(d2r::kManaGlobe.name));
}

}  // namespace debug
