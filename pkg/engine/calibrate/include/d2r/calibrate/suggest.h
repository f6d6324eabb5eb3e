// The suggested range of an orb: one range for all frames together, such that the engine's
// slice reading is the fill of the strip on every frame.
//
// Each frame's fill line (fill_line.h, or the frame's truth where the user has it) says
// which of its strip's pixels lie under the liquid. A range is right when it accepts those and
// rejects the rest: the range suggested is the one with the fewest pixels that break that
// picture (accepted above a line or rejected below it), over all frames. That needs no empty
// gap between glass and liquid, and a passing object or a pale streak costs it only its own
// pixels. The S and V bounds (UpperV too, against bright objects of the liquid's hue) come
// from a search over all of them; the hue span from each frame's liquid separately (the arc
// from 1 % to 99 % of its hues), so that a frame whose arc stands out from the others' (a
// bright object of another hue over its liquid) does not stretch it, widened a little for
// hues the frames just missed. An arc across 0 comes out as a wrapping range (UpperH above
// 360), which the engine's colorInRange understands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "d2r/calibrate/fill_line.h"
#include "d2r/calibrate/for_each.h"
#include "d2r/calibrate/frame_stats.h"
#include "d2r/calibrate/hsv_counts.h"
#include "d2r/vision/vision.h"

namespace d2r::calibrate {

struct Suggestion {
  vision::ColorRange range;
  int64_t pixels = 0;         // strip pixels of the frames with a line
  int64_t liquid = 0;         // of them, inside the range
  int64_t breaking = 0;       // accepted above their frame's line or rejected below it
  int64_t rejectedMeanS = 0;  // the mean S and V of the pixels the range rejects
  int64_t rejectedMeanV = 0;
  int64_t acceptedMeanS = 0;  // and of those it accepts
  int64_t acceptedMeanV = 0;
  int64_t arcLow = 0;   // the liquid's hue arc before the margin; arcHigh may pass 359 when
  int64_t arcHigh = 0;  // the arc crosses 0
};

// From the strips and each one's line, as liquid rows from the bottom (a strip without a
// line is left out); nothing when no strip shows liquid.
[[nodiscard]] std::optional<Suggestion> suggestRange(
    std::span<const StripView> strips, std::span<const std::optional<int64_t>> liquidRows,
    const ForEach& forEach = {});

// For each strip with a line, the range suggested from all the others, the hue span kept:
// how far the suggestion hangs on that one frame.
[[nodiscard]] std::vector<std::optional<vision::ColorRange>> leaveOneOut(
    std::span<const StripView> strips, std::span<const std::optional<int64_t>> liquidRows,
    const Suggestion& suggestion, const ForEach& forEach = {});

// The same with the lines taken from the strips themselves.
[[nodiscard]] std::optional<Suggestion> suggestRange(std::span<const StripView> strips);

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

// The liquid rows of a line given as a share of the rows (a truth, say).
[[nodiscard]] int64_t liquidRowsOf(double share, int64_t rows);

}  // namespace d2r::calibrate
