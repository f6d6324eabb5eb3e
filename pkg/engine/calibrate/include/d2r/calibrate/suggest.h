// The suggested range of an orb: one range for all frames together, such that the engine's
// slice reading is the true fill of the strip at any fill and brightness.
//
// The strips hold two kinds of pixel: the liquid (with its lighter, paler surface line) and the
// empty glass above it, darker, of the liquid's hue or grey. Pooled over frames from empty to
// full they form two clusters in the (S, V) plane, which a box S >= a, V >= b (the shape of
// the engine's range) splits: the box whose edges run through the emptiest part of the plane,
// of those the one that best parts dark from bright (Otsu's criterion on V, the outside
// darker), and of the boxes making that same cut the one deepest among them, so liquid paler
// or darker and glass brighter than the frames showed still fall on their sides. The pixels
// inside set the hue span: the shortest arc of the hue circle that holds 99.5 % of them,
// widened a little; an arc across 0 comes out as a wrapping range (UpperH above 360), which
// the engine's colorInRange understands. The upper bounds are 255.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "d2r/calibrate/frame_stats.h"
#include "d2r/calibrate/hsv_counts.h"
#include "d2r/vision/vision.h"

namespace d2r::calibrate {

struct Suggestion {
  vision::ColorRange range;
  int64_t pixels = 0;     // strip pixels pooled
  int64_t liquid = 0;     // of them, inside the S and V bounds
  int64_t darkMeanS = 0;  // the two classes' mean S and V: the glass and the liquid
  int64_t darkMeanV = 0;
  int64_t lightMeanS = 0;
  int64_t lightMeanV = 0;
  int64_t arcLow = 0;   // the shortest hue arc holding 99.5 % of the liquid, before the
  int64_t arcHigh = 0;  // margin; arcHigh may pass 359 when the arc crosses 0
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

}  // namespace d2r::calibrate
