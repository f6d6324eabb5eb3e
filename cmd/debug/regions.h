// The fixed screen regions of a 1920x1080 frame, by name.
#pragma once

#include <string>
#include <unordered_map>

#include "d2r/image/geom.h"

namespace debug {

using Regions = std::unordered_map<std::string, image::Rectangle>;

// The 13 regions the bot knows. Not scaled to the screenshot: sections clip them instead.
Regions buildRegions();

}  // namespace debug
