// The suggested range of an orb: one range for all frames together, such that the engine's
// slice reading is the true fill of the strip at any fill and brightness.
//
// The strips hold two kinds of pixel: the liquid (with its lighter surface line) and the dark
// glass above it. Pooled over frames from empty to full, their V values form two clusters; a
// two-class split (Otsu) finds them, and the lower V bound goes in the middle of the emptiest
// stretch of the histogram between the two class means, so both the darkest liquid and the
// brightest glass keep a margin. The liquid pixels then set the rest: the lower S bound at
// half the saturation of their palest pixels (grey, whose hue is 0, stays out), and the hue span as
// the shortest arc of the hue circle that holds 99.5 % of them, widened a little; an arc across 0
// comes out as a wrapping range (UpperH above 360), which the engine's colorInRange understands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "d2r/calibrate/frame_stats.h"
#include "d2r/calibrate/hsv_counts.h"
#include "d2r/vision/vision.h"

namespace calibrate {

struct Suggestion {
  vision::ColorRange range;
  int64_t pixels = 0;      // strip pixels pooled
  int64_t liquid = 0;      // of them, at or above the lower V bound
  int64_t darkMeanV = 0;   // the two classes' mean V
  int64_t lightMeanV = 0;  //
  int64_t arcLow = 0;      // the shortest hue arc holding 99.5 % of the liquid, before the
  int64_t arcHigh = 0;     // margin; arcHigh may pass 359 when the arc crosses 0
};

// From the strip pixels of all frames, pooled; nothing when there are none.
[[nodiscard]] std::optional<Suggestion> suggestRange(std::span<const HSVCounts* const> strips);

// The strips of one orb over every frame; the frames' order does not matter.
[[nodiscard]] std::optional<Suggestion> suggestRange(std::span<const FrameStats> frames, Orb orb);

// A hue arc lo..hi in degrees (lo 0-359, hi >= lo, hi may pass 359) as the engine's bounds:
// plain when it stays below 360, wrapping (UpperH above 360) when it crosses 0, 0-359 when it
// covers the circle.
struct HueBounds {
  int64_t lower = 0;
  int64_t upper = 0;
};
[[nodiscard]] HueBounds hueBounds(int64_t lo, int64_t hi);

}  // namespace calibrate
