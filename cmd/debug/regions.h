// The fixed screen regions of a 1920x1080 frame, by name, as the plugin defines them.
#pragma once

#include "d2r/plugin/regions.h"

namespace debug {

using d2r::buildRegions;
using d2r::Regions;

}  // namespace debug
