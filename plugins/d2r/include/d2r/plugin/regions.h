// The fixed screen regions of a 1920x1080 frame of the game: the orbs' globes and strips by
// name, and the whole table (the HUD's parts too). Every program that reads a frame uses
// these; a region is not scaled to the frame: readers clip it to the frame instead.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "d2r/image/geom.h"

namespace d2r {

// The frame the regions are laid out on.
inline constexpr int64_t kFrameWidth = 1920;
inline constexpr int64_t kFrameHeight = 1080;

// A region and its name in the table (and in reports and crop file names).
struct NamedRegion {
  const char* name;
  image::Rectangle rect;
};

// Each orb's globe, and the vertical strip through it that the engine reads.
inline constexpr NamedRegion kHealthGlobe{"health_globe", {240, 870, 600, 1080}};
inline constexpr NamedRegion kManaGlobe{"mana_globe", {1330, 870, 1690, 1080}};
inline constexpr NamedRegion kHealthSlice{"health_slice", {415, 915, 425, 1060}};
inline constexpr NamedRegion kManaSlice{"mana_slice", {1505, 915, 1515, 1060}};

using Regions = std::unordered_map<std::string, image::Rectangle>;

// The 13 regions the bot knows, the four above among them.
[[nodiscard]] Regions buildRegions();

}  // namespace d2r
