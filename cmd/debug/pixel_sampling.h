// PIXEL SAMPLING: five fixed points of each region as 8-bit RGB and HSV.
#pragma once

#include <cstdio>
#include <string>

#include "d2r/image/image.h"

namespace debug {

// The centre and the four corners inset by 10 of the clipped region. The inset is from x1
// and y1, one past the last pixel, so on a strip 10 wide the left corners fall outside and
// are skipped.
void samplePixelsInRegion(std::FILE* out, const d2r::image::Image& img,
                          const std::string& regionName, const d2r::image::Rectangle& region);

}  // namespace debug
