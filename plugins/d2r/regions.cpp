/*
 * Builds the name-to-rectangle table afresh on each call, taking the orb entries from the
 * constants in regions.h.
 */
#include "d2r/plugin/regions.h"

namespace d2r {

Regions buildRegions() {
  const auto entry = [](const NamedRegion& r) {
    return Regions::value_type{std::string(r.name), r.rect};
  };
  // Each orb's globe is listed under two names with one rectangle. Names must differ, since the
  // map silently drops a repeated key.
  return {
      entry(kHealthGlobe),
      entry(kManaGlobe),
      entry(kHealthSlice),
      entry(kManaSlice),
      {"health_orb", kHealthGlobe.rect},
      {"mana_orb", kManaGlobe.rect},
      {"xp_bar", {0, 1058, kFrameWidth, kFrameHeight}},
      {"belt", {500, 990, 900, 1040}},
      {"minimap", {1600, 0, 1920, 320}},
      {"inventory", {960, 330, 1490, 770}},
      {"stash", {430, 330, 960, 770}},
      {"skill_left", {200, 1030, 250, 1078}},
      {"skill_right", {1670, 1030, 1730, 1078}},
  };
}

}  // namespace d2r
