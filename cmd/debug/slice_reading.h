// ORB SLICE READING: the health and mana fill as the engine reads them from the strips.
#pragma once

#include <cstdio>

#include "d2r/image/image.h"
#include "d2r/plugin/config.h"
#include "regions.h"

namespace debug {

void sliceReadingSection(std::FILE* out, const d2r::image::Image& img, const Regions& regions,
                         const d2r::Colors& colors);

}  // namespace debug
