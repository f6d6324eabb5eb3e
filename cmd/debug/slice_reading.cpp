/*
 * Prints the orb fills that readOrbStrips returns as fractions, scaled to per cent with one
 * decimal: 0.2 shows as 20.0%.
 */
#include "d2r/debug/report.h"

#include "d2r/plugin/orbs.h"

namespace debug {

void sliceReadingSection(std::FILE* out, const d2r::image::Image& img, const d2r::Colors& colors) {
  std::fputs("\n=== ORB SLICE READING (vertical strip method) ===\n", out);
  const d2r::Orbs orbs = d2r::readOrbStrips(img, colors);
  std::fprintf(out, "Health orb (slice): %.1f%%\n", orbs.health * 100);
  std::fprintf(out, "Mana orb (slice):   %.1f%%\n", orbs.mana * 100);
}

}  // namespace debug
