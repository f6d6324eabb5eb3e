// How full both orbs are: what the bot reads from every frame.
#pragma once

#include "d2r/base/status.h"
#include "d2r/image/image.h"
#include "d2r/plugin/config.h"

namespace d2r {

// Each 0 to 1: the share of the orb's strip that lies in its filled range.
struct Orbs {
  double health = 0;
  double mana = 0;
  friend bool operator==(const Orbs&, const Orbs&) = default;
};

// The engine's reading of kHealthSlice and kManaSlice in a frame of the screen they are laid
// out for (kFrameWidth x kFrameHeight), with colors' HealthFilled and ManaFilled ranges. A
// frame of another size is refused ("2560x1440, not 1920x1080: ..."), as d2r-calibrate refuses
// it: the strips would miss the orbs and read a number all the same.
[[nodiscard]] base::Result<Orbs> readOrbs(const image::Image& frame, const Colors& colors);

// The same reading of the strips clipped to a frame of any size, without the check: what
// d2r-debug's report shows for whatever screenshot it is given.
[[nodiscard]] Orbs readOrbStrips(const image::Image& frame, const Colors& colors);

}  // namespace d2r
