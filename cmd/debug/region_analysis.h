// REGION ANALYSIS: how the configured range fits each orb region, with a crop of it.
#pragma once

#include <cstdio>
#include <string>

#include "d2r/image/image.h"
#include "d2r/plugin/config.h"

namespace debug {

// The verdict line for a match rate in per cent: below 30 low, above 80 good.
const char* matchVerdict(double matchPct);

// Prints the region's statistics against currentColor and writes its crop to
// debugDir/debug_<name>.png, closing with "Saved cropped region to: ..." only when the crop
// was written (a failed one has its warning instead). The hue test here is plain, without
// wrap-around: an UpperH above 360 only widens the range to 359, which shows how the plain test and
// the engine's wrapping test disagree.
void analyzeRegion(std::FILE* out, const d2r::image::Image& img, const std::string& name,
                   const d2r::image::Rectangle& region, const d2r::HSVRange& currentColor,
                   const std::string& debugDir);

}  // namespace debug
