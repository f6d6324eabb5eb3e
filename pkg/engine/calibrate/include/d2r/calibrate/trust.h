// One orb's whole calibration over a set of frames: each frame's fill line, the range
// suggested from them, and whether the set can carry that suggestion. A set cannot when its
// frames do not show glass above liquid over a spread of fills, when there are too few of
// them, when the rows do not part cleanly into the two, when the readings under the
// suggestion disagree with the fill lines on many frames, or when leaving out any one frame
// moves the suggestion so far that the frame left out reads more than 2 points differently.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "d2r/calibrate/fill_line.h"
#include "d2r/calibrate/suggest.h"

namespace d2r::calibrate {

struct Trust {
  bool trusted = false;
  std::vector<std::string> reasons;  // why not, when not
};

struct OrbCalibration {
  FillLines lines;                          // from the frames themselves
  std::vector<std::optional<int64_t>> fit;  // the liquid rows the suggestion fits: truth if given
  std::optional<Suggestion> suggestion;
  std::vector<std::optional<double>> readings;  // under the suggestion, 0..1; none: no pixels
  Trust trust;
};

inline constexpr double kFlagPoints = 2;  // a reading this far from its frame's fill line

// `orb` names the orb in the reasons ("health"); `truth` (per strip, 0..1, may be empty or
// shorter) replaces the fill line as what the suggestion fits where given. `names` (per
// strip, may be empty) name the frames in the reasons; without, "frame N" counts from 1.
[[nodiscard]] OrbCalibration calibrateOrb(std::string_view orb, std::span<const StripView> strips,
                                          std::span<const std::optional<double>> truth = {},
                                          const ForEach& forEach = {},
                                          std::span<const std::string> names = {});

// The share of the strip's pixels that the engine's colorInRange accepts.
[[nodiscard]] std::optional<double> readStrip(const StripView& strip, const vision::ColorRange& r);

}  // namespace d2r::calibrate
