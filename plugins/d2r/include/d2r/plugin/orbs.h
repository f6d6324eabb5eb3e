// How full both orbs are: what the bot reads from every frame.
#pragma once

#include "d2r/image/image.h"
#include "d2r/plugin/config.h"

namespace d2r {

// Each 0 to 1: the share of the orb's strip that lies in its filled range.
struct Orbs {
  double health = 0;
  double mana = 0;
  friend bool operator==(const Orbs&, const Orbs&) = default;
};

// The engine's reading of kHealthSlice and kManaSlice in frame (clipped to it), with
// colors' HealthFilled and ManaFilled ranges.
[[nodiscard]] Orbs readOrbs(const image::Image& frame, const Colors& colors);

}  // namespace d2r
