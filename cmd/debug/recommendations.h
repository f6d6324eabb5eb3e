// RECOMMENDATIONS: a range proposed from the orb-coloured pixels of each globe.
#pragma once

#include <cstdio>
#include <span>

#include "d2r/image/image.h"
#include "d2r/plugin/config.h"
#include "d2r/vision/vision.h"

namespace debug {

// The span of pixels widened by margins (H 10, S 30, V 50) and clamped to 0-360 / 0-255.
// The hue span is plain: red hues on both sides of 0 give 0-360, not a wrapping range.
// pixels must not be empty.
d2r::HSVRange recommendedRange(std::span<const d2r::vision::HSV> pixels);

// Red-ish pixels (red > 50, above green and blue) of the health globe.
void recommendHealthRange(std::FILE* out, const d2r::image::Image& img,
                          const d2r::image::Rectangle& region);
// Blue-ish pixels (blue > 50, above red and green) of the mana globe.
void recommendManaRange(std::FILE* out, const d2r::image::Image& img,
                        const d2r::image::Rectangle& region);

}  // namespace debug
