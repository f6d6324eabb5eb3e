// The game's side of calibration: the orbs' globes and strips and their configured ranges in
// the calibration library's terms. Header only; whoever includes it links d2r::calibrate.
#pragma once

#include "d2r/calibrate/frame_stats.h"
#include "d2r/plugin/config.h"
#include "d2r/plugin/ranges.h"
#include "d2r/plugin/regions.h"

namespace d2r {

[[nodiscard]] inline calibrate::FrameRegions orbRegions() {
  return {{kHealthGlobe.rect, kHealthSlice.rect}, {kManaGlobe.rect, kManaSlice.rect}};
}

// colors' HealthFilled and ManaFilled as the engine takes them.
[[nodiscard]] inline calibrate::OrbRanges configuredRanges(const Colors& colors) {
  return {toColorRange(colors.HealthFilled), toColorRange(colors.ManaFilled)};
}

}  // namespace d2r
