#include "slice_reading.h"

#include "d2r/plugin/ranges.h"
#include "d2r/vision/vision.h"

namespace debug {

void sliceReadingSection(std::FILE* out, const d2r::image::Image& img, const Regions& regions,
                         const d2r::Colors& colors) {
  std::fputs("\n=== ORB SLICE READING (vertical strip method) ===\n", out);
  const d2r::vision::Pipeline pipeline = d2r::vision::NewPipeline(0.5);
  const d2r::vision::ColorRange healthSliceColor = d2r::toColorRange(colors.HealthFilled);
  const d2r::vision::ColorRange manaSliceColor = d2r::toColorRange(colors.ManaFilled);
  const double healthPct =
      pipeline.ReadOrbSlicePercentage(img, regions.at("health_slice"), healthSliceColor);
  const double manaPct =
      pipeline.ReadOrbSlicePercentage(img, regions.at("mana_slice"), manaSliceColor);
  std::fprintf(out, "Health orb (slice): %.1f%%\n", healthPct * 100);
  std::fprintf(out, "Mana orb (slice):   %.1f%%\n", manaPct * 100);
}

}  // namespace debug
