#pragma once

#include <algorithm>

#include "d2r/capture/capture.h"
#include "d2r/plugin/config.h"
#include "d2r/plugin/orbs.h"
#include "d2r/plugin/regions.h"

// Both orbs of the game as it shows now: only the strips' rows are read, through shared
// memory, into a frame view of the window (no copy), with colors' ranges.
inline d2r::base::Result<d2r::Orbs> readLiveOrbs(d2r::capture::Capture& game,
                                                 const d2r::Colors& colors) {
  const d2r::capture::Grab g =
      game.grab({std::min(d2r::kHealthSlice.rect.y0, d2r::kManaSlice.rect.y0),
                 std::max(d2r::kHealthSlice.rect.y1, d2r::kManaSlice.rect.y1)});
  if (g.state != d2r::capture::GrabState::Ok) {
    return d2r::base::Status{d2r::base::Code::IO, g.message};
  }
  return d2r::readOrbs(*g.frame, colors);
}
