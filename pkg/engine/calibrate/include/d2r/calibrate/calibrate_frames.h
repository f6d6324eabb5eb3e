// Calibrating a set of frames: which of them can be used (frames that show no game, black,
// transparent or one flat colour where the orbs are, are left out; a copy of another frame
// counts once), each orb's fill lines, the range suggested from them and the verdict on it
// (trust.h), then every frame's readings under the suggestion and whether each stands too
// far from its frame's fill line to be taken on trust. Free of files and threads: the
// caller measures the frames (frame_stats.h) and passes its threads in as a ForEach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "d2r/calibrate/fill_line.h"
#include "d2r/calibrate/for_each.h"
#include "d2r/calibrate/frame_stats.h"
#include "d2r/calibrate/suggest.h"
#include "d2r/calibrate/trust.h"

namespace d2r::calibrate {

// A reading this far from its frame's fill line, in points, is flagged.
inline constexpr double kFlagPoints = 1.5;

// Whether a reading (0..1) stands too far from its frame's fill line to be taken on trust;
// not when either is missing.
[[nodiscard]] bool flagged(std::optional<double> reading, std::optional<double> line);

// The share of the strip's pixels that the engine's colorInRange accepts.
[[nodiscard]] std::optional<double> readStrip(const StripView& strip, const vision::ColorRange& r);

// One orb's calibration over the strips of the frames used.
struct OrbCalibration {
  FillLines lines;                          // from the frames themselves
  std::vector<std::optional<int64_t>> fit;  // the liquid rows the suggestion fits: truth if given
  std::optional<Suggestion> suggestion;
  std::vector<std::optional<double>> readings;  // under the suggestion, 0..1; none: no pixels
  Trust trust;
};

// `orb` names the orb in the reasons ("health"); `truth` (per strip, 0..1, may be empty or
// shorter) replaces the fill line as what the suggestion fits where given. `names` (per
// strip, may be empty) name the frames in the reasons; without, "frame N" counts from 1.
[[nodiscard]] OrbCalibration calibrateOrb(std::string_view orb, std::span<const StripView> strips,
                                          std::span<const std::optional<double>> truth = {},
                                          const ForEach& forEach = {},
                                          std::span<const std::string> names = {});

// Why a frame that was read is no game frame for calibrating ("is all black where the orbs
// are"); nothing when it is one.
[[nodiscard]] std::optional<std::string> notAGameFrame(const FrameStats& f);

// Whether two frames show the same strips, pixel for pixel or nearly (a copy saved again).
[[nodiscard]] bool sameStrips(const FrameStats& a, const FrameStats& b);

// One frame of a set.
struct SetFrame {
  const FrameStats* stats = nullptr;  // none: the frame could not be read
  std::string name;
  PerOrb<std::optional<double>> truth;  // the user's, 0..1, where given
};

// Whether a frame that was read takes part in the calibration.
struct FrameUse {
  std::optional<std::string> notGame;  // shows no game: left out, with why (notAGameFrame)
  std::optional<size_t> sameAs;        // a copy of this earlier frame: counted once
  bool used() const { return !notGame && !sameAs; }
};

// One orb of one frame under the calibration, 0..1; none where there is nothing to read.
struct OrbReading {
  std::optional<double> fillLine;
  std::optional<double> suggested;
  std::optional<double> globeSuggested;
  bool flagged = false;         // the suggested reading stands too far from the fill line
  bool currentFlagged = false;  // the configured (or checked) reading does
};

struct SetCalibration {
  std::vector<FrameUse> use;                 // per frame
  std::vector<PerOrb<OrbReading>> readings;  // per frame
  PerOrb<std::optional<Suggestion>> suggested;
  PerOrb<Trust> trust;
};

[[nodiscard]] SetCalibration calibrateFrames(std::span<const SetFrame> frames,
                                             const ForEach& forEach = {});

}  // namespace d2r::calibrate
