// The fixed screen regions of a 1920x1080 frame of the game, by name: where the orbs, their
// strips and the HUD's parts are. Every program that reads a frame uses this one table.
#pragma once

#include <string>
#include <unordered_map>

#include "d2r/image/geom.h"

namespace d2r {

using Regions = std::unordered_map<std::string, image::Rectangle>;

// The 13 regions the bot knows. Not scaled to the frame: readers clip them to it instead.
[[nodiscard]] Regions buildRegions();

}  // namespace d2r
